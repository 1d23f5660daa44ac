// Memory for the library on Windows: KERNEL's global memory objects
// (GlobalAlloc, GlobalLock, GlobalUnlock, GlobalHandle, GlobalFree), local
// records (LocalAlloc, LocalFree) and 64 KB segments (VirtualAlloc).
//
// The library names a memory object by a 16-bit handle; an HGLOBAL is as
// wide as a pointer, so the handle indexes a table of them. Win32 never
// discards an object by itself: only mem_discard() does, with GlobalDiscard,
// after which the handle stays valid and GlobalLock answers null.
//
// The state is allocated once and never destroyed, so that nothing depends
// on the order in which static objects go at the end.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <array>
#include <cstdint>
#include <vector>

#include "frame/host.h"

namespace torvel::host {

static_assert(gmem_moveable == GMEM_MOVEABLE && gmem_zeroinit == GMEM_ZEROINIT &&
              gmem_discardable == GMEM_DISCARDABLE && gmem_ddeshare == GMEM_DDESHARE,
              "the library passes its flags to GlobalAlloc as they are");

namespace {

constexpr UINT local_record_flags = LMEM_FIXED | LMEM_NODISCARD | LMEM_ZEROINIT;
constexpr std::size_t spare_segment_limit = 64;
constexpr std::size_t handle_limit = 0xFFFF; // handles 1 to 0xFFFF; 0 names none

struct mem_object {
    HGLOBAL global = nullptr; // null while the entry is free
    std::uint16_t flags = 0;
};

struct memory_state {
    std::vector<mem_object> objects; // handle h is objects[h - 1]
    std::vector<mem_handle> free_handles;
    std::size_t live_objects = 0;
    std::size_t live_records = 0;
    std::size_t live_segments = 0;
    // Released segments kept for reuse: giving each one back to the system
    // costs a VirtualFree, which would make releasing a root's chain slow.
    std::array<std::byte *, spare_segment_limit> spare_segments{};
    std::size_t spare_count = 0;
};

memory_state &state() {
    static memory_state &s = *new memory_state;
    return s;
}

mem_object *object(mem_handle h) {
    memory_state &s = state();
    if (h == 0 || h > s.objects.size()) return nullptr;
    mem_object &o = s.objects[h - 1];
    return o.global != nullptr ? &o : nullptr;
}

bool is_discarded(HGLOBAL global) { return (GlobalFlags(global) & GMEM_DISCARDED) != 0; }

} // namespace

mem_handle mem_alloc(std::uint16_t flags, std::uint32_t size) {
    if (fault_now(fault::mem_alloc)) return 0;
    memory_state &s = state();
    mem_handle h = 0;
    if (!s.free_handles.empty()) {
        h = s.free_handles.back();
    } else if (s.objects.size() < handle_limit) {
        h = static_cast<mem_handle>(s.objects.size() + 1);
    } else {
        return 0;
    }
    // A zero-byte object would be born discarded: it gets one byte.
    const HGLOBAL global = GlobalAlloc(flags, size ? size : 1);
    if (global == nullptr) return 0;
    if (!s.free_handles.empty()) s.free_handles.pop_back();
    else s.objects.emplace_back();
    s.objects[h - 1] = mem_object{global, flags};
    ++s.live_objects;
    return h;
}

void *mem_lock(mem_handle h) {
    mem_object *o = object(h);
    if (!o || is_discarded(o->global)) return nullptr;
    if (fault_now(fault::mem_lock)) return nullptr;
    return GlobalLock(o->global);
}

void mem_unlock(mem_handle h) {
    if (mem_object *o = object(h)) GlobalUnlock(o->global);
}

void mem_free(mem_handle h) {
    mem_object *o = object(h);
    if (!o) return;
    GlobalFree(o->global);
    *o = mem_object{};
    memory_state &s = state();
    s.free_handles.push_back(h);
    --s.live_objects;
}

mem_handle mem_handle_of(const void *p) {
    if (!p) return 0;
    const HGLOBAL global = GlobalHandle(p);
    if (global == nullptr) return 0;
    const std::vector<mem_object> &objects = state().objects;
    for (std::size_t i = 0; i < objects.size(); ++i)
        if (objects[i].global == global) return static_cast<mem_handle>(i + 1);
    return 0;
}

bool mem_discard(mem_handle h) {
    mem_object *o = object(h);
    if (!o || !(o->flags & gmem_discardable) || is_discarded(o->global)) return false;
    if ((GlobalFlags(o->global) & GMEM_LOCKCOUNT) > 0) return false;
    return GlobalDiscard(o->global) != nullptr && is_discarded(o->global);
}

std::size_t mem_live_count() { return state().live_objects; }

void mem_release_all() {
    memory_state &s = state();
    for (std::size_t i = 0; i < s.objects.size(); ++i)
        if (s.objects[i].global != nullptr) mem_free(static_cast<mem_handle>(i + 1));
}

void *local_alloc(std::size_t bytes) {
    if (fault_now(fault::local_alloc)) return nullptr;
    // LMEM_FIXED: the handle is the record's address.
    void *record = LocalAlloc(local_record_flags, bytes ? bytes : 1);
    if (record) ++state().live_records;
    return record;
}

void local_free(void *record) {
    if (!record) return;
    LocalFree(record);
    --state().live_records;
}

std::size_t local_live_count() { return state().live_records; }

std::byte *segment_alloc() {
    if (fault_now(fault::segment_alloc)) return nullptr;
    memory_state &s = state();
    void *segment = nullptr;
    if (s.spare_count > 0) {
        segment = s.spare_segments[--s.spare_count];
    } else {
        // A reservation starts on the allocation granularity, 64 KB on every
        // Windows; a system where it did not would give no segment at all.
        segment = VirtualAlloc(nullptr, segment_bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        if (segment && reinterpret_cast<std::uintptr_t>(segment) % segment_bytes != 0) {
            VirtualFree(segment, 0, MEM_RELEASE);
            segment = nullptr;
        }
    }
    if (segment) ++s.live_segments;
    return static_cast<std::byte *>(segment);
}

void segment_free(std::byte *segment) {
    if (!segment) return;
    memory_state &s = state();
    --s.live_segments;
    if (s.spare_count < s.spare_segments.size()) s.spare_segments[s.spare_count++] = segment;
    else VirtualFree(segment, 0, MEM_RELEASE);
}

void segment_trim() {
    memory_state &s = state();
    while (s.spare_count > 0) VirtualFree(s.spare_segments[--s.spare_count], 0, MEM_RELEASE);
}

std::size_t segment_live_count() { return state().live_segments; }

} // namespace torvel::host
