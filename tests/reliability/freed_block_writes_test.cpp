// A client that writes into a block it has freed must not make the library
// write outside its heap segments, over another live block, or hand out a
// block twice. A freed block too large for the quick lists keeps the links
// of its free list where its head guard was, just before its data; the
// segment heap must check them before it follows them when it next takes
// the block off its list: followed as found, they would keep the block at
// the head of its list for every later request, and be written through,
// over the live block or past the segment's end.
#include <cstring>
#include <vector>

#include "taskmem/taskmem_fixture.h"
#include "torvel.h"

namespace torvel::test {
namespace {

// Too large for a quick list: freed, it goes onto a list by size class.
constexpr std::uint16_t listed_size = 1000;

class FreedBlockWrites : public TaskmemTest {
protected:
    // The freed block, a live block and a fence that keeps the freed one
    // from merging with the free space after it.
    void SetUp() override {
        TaskmemTest::SetUp();
        freed = static_cast<std::uint8_t *>(TASKMEM_MALLOC(root, listed_size));
        live = static_cast<std::uint8_t *>(TASKMEM_MALLOC(root, 100));
        ASSERT_NE(TASKMEM_MALLOC(root, 10), nullptr);
        std::memset(live, 0x77, 100);
        TASKMEM_FREE(root, freed);
        log.clear();
    }
    // Writes a free-list link of the freed block: 0 the next, 1 the previous.
    void write_link(int which, std::uint16_t value) { std::memcpy(freed - 4 + 2 * which, &value, 2); }

    void expect_the_library_goes_on() {
        std::vector<std::uint8_t *> taken;
        for (int i = 0; i < 4; ++i) {
            auto *p = static_cast<std::uint8_t *>(TASKMEM_MALLOC(root, listed_size));
            ASSERT_NE(p, nullptr);
            EXPECT_TRUE(p + listed_size + 4 <= live - 4 || p - 4 >= live + 100 + 4) << "a block over the live one";
            for (const std::uint8_t *q : taken) EXPECT_NE(p, q) << "a block handed out twice";
            taken.push_back(p);
        }
        EXPECT_EQ(bytes(live, 0, 100), std::vector<std::uint8_t>(100, 0x77)) << "the live block keeps its contents";
        EXPECT_EQ(bytes(live, -4, 4), head_bytes(100));
        EXPECT_EQ(bytes(live, 100, 4), tail_bytes);
        for (std::uint8_t *p : taken) TASKMEM_FREE(root, p);
        EXPECT_EQ(log.texts(), std::vector<std::string>{}) << "no guard of a block taken was damaged";
    }

    std::uint8_t *freed = nullptr;
    std::uint8_t *live = nullptr;
};

TEST_F(FreedBlockWrites, ALinkOntoALiveBlockIsNotFollowed) {
    write_link(1, static_cast<std::uint16_t>(block_offset(live) - 2));
    expect_the_library_goes_on();
}

TEST_F(FreedBlockWrites, ALinkPastTheSegmentIsNotFollowed) {
    write_link(0, 0xFFFF);
    write_link(1, 0xFFFF);
    expect_the_library_goes_on();
}

} // namespace
} // namespace torvel::test
