// The memory of the host layer on the real KERNEL calls: memory objects are
// global memory whose handle GlobalHandle finds from a locked address; a
// discard is GlobalDiscard, after which the handle stays and its contents
// and size are gone; local records are fixed local blocks; a segment is a
// 64 KB reservation of its own, given back to the system when trimmed.
#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "frame/host/host.h"

namespace torvel::host {
namespace {

constexpr std::uint16_t image_flags = gmem_moveable | gmem_discardable | gmem_ddeshare;

TEST(HostWin32Memory, ObjectsAreGlobalMemoryLockedAndUnlocked) {
    const mem_handle h = mem_alloc(image_flags, 1000);
    ASSERT_NE(h, 0);
    void *p = mem_lock(h);
    ASSERT_NE(p, nullptr);
    const HGLOBAL g = GlobalHandle(p);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(GlobalSize(g), 1000u);
    EXPECT_EQ(GlobalFlags(g) & GMEM_LOCKCOUNT, 1u);
    EXPECT_EQ(mem_handle_of(p), h);
    mem_unlock(h);
    EXPECT_EQ(GlobalFlags(g) & GMEM_LOCKCOUNT, 0u);
    mem_free(h);
}

TEST(HostWin32Memory, ADiscardKeepsTheHandleAndDropsTheContents) {
    const std::size_t live = mem_live_count();
    const mem_handle h = mem_alloc(image_flags, 1000);
    const HGLOBAL g = GlobalHandle(mem_lock(h));
    ASSERT_NE(g, nullptr);
    EXPECT_FALSE(mem_discard(h)) << "locked";
    mem_unlock(h);

    ASSERT_TRUE(mem_discard(h));
    EXPECT_NE(GlobalFlags(g) & GMEM_DISCARDED, 0u);
    EXPECT_EQ(GlobalSize(g), 0u);
    EXPECT_EQ(mem_lock(h), nullptr);
    EXPECT_FALSE(mem_discard(h)) << "already discarded";
    EXPECT_EQ(mem_live_count(), live + 1) << "the object and its handle remain";
    mem_free(h);
    EXPECT_EQ(mem_live_count(), live);
}

TEST(HostWin32Memory, LocalRecordsAreFixedLocalBlocks) {
    void *r = local_alloc(8);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(LocalHandle(r), r) << "a fixed block's handle is its address";
    EXPECT_GE(LocalSize(r), 8u);
    local_free(r);
}

TEST(HostWin32Memory, SegmentsAreReservationsOfTheirOwn) {
    std::byte *s = segment_alloc();
    ASSERT_NE(s, nullptr);
    MEMORY_BASIC_INFORMATION info{};
    ASSERT_NE(VirtualQuery(s + segment_bytes - 1, &info, sizeof info), 0u);
    EXPECT_EQ(info.AllocationBase, s);
    EXPECT_EQ(info.State, static_cast<DWORD>(MEM_COMMIT));
    EXPECT_EQ(info.Protect, static_cast<DWORD>(PAGE_READWRITE));

    segment_free(s);
    segment_trim();
    ASSERT_NE(VirtualQuery(s, &info, sizeof info), 0u);
    EXPECT_EQ(info.State, static_cast<DWORD>(MEM_FREE)) << "given back to the system";
}

} // namespace
} // namespace torvel::host
