// Block placement: which segment takes a block in each of the five passes,
// what becomes current, and how the refused hints move on failed requests
// and on frees. Chains are built by hand, newest segment first, with full
// segments where a try must fail.
#include "taskmem_fixture.h"

namespace torvel::test {
namespace {

class TaskmemPlacement : public TaskmemTest {
protected:
    // n empty segments; the result is in chain order, the newest first.
    std::vector<taskmem_seg *> make_chain(std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) add_seg();
        return chain();
    }
    void *in(taskmem_seg *seg, void *p) { return seg_of(p) == seg ? p : nullptr; }
};

TEST_F(TaskmemPlacement, FirstRequestAddsASegmentAndMakesItCurrent) {
    void *p = torvel::taskmem_malloc(root, 16);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(chain().size(), 1u);
    EXPECT_EQ(record().current, chain()[0]);
    EXPECT_EQ(seg_of(p), chain()[0]);
    EXPECT_EQ(chain()[0]->refused, 0xFE00);
    EXPECT_TRUE(log.empty());
}

TEST_F(TaskmemPlacement, CurrentSegmentIsTriedFirstAndStaysCurrent) {
    const auto segs = make_chain(2);
    record().current = segs[1];
    EXPECT_NE(in(segs[1], torvel::taskmem_malloc(root, 16)), nullptr);
    EXPECT_EQ(record().current, segs[1]);
}

TEST_F(TaskmemPlacement, HintAdmitsOnlyRequestsBelowRefused) {
    const auto segs = make_chain(2);
    segs[1]->refused = 16;
    record().current = segs[1];
    EXPECT_NE(in(segs[1], torvel::taskmem_malloc(root, 15)), nullptr);
    EXPECT_EQ(record().current, segs[1]);

    EXPECT_NE(in(segs[0], torvel::taskmem_malloc(root, 16)), nullptr); // second pass
    EXPECT_EQ(record().current, segs[0]);
    EXPECT_EQ(segs[1]->refused, 16);
}

TEST_F(TaskmemPlacement, SizeZeroIsAdmittedByAnyHintAboveZero) {
    const auto segs = make_chain(2);
    segs[1]->refused = 1;
    record().current = segs[1];
    void *p = torvel::taskmem_malloc(root, 0);
    EXPECT_NE(in(segs[1], p), nullptr);
    EXPECT_EQ(torvel::taskmem_msize(root, p), 0);

    segs[1]->refused = 0;
    EXPECT_NE(in(segs[0], torvel::taskmem_malloc(root, 0)), nullptr);
    EXPECT_EQ(record().current, segs[0]);
}

// No segment admits the request: the largest refused among them, the first
// of equals in chain order, is tried whatever its hint, and stays current.
TEST_F(TaskmemPlacement, BestCandidateIsTheLargestHintNotAdmitted) {
    const auto segs = make_chain(3);
    segs[0]->refused = 100;
    segs[1]->refused = 200;
    segs[2]->refused = 200;
    record().current = segs[0];
    EXPECT_NE(in(segs[1], torvel::taskmem_malloc(root, 300)), nullptr);
    EXPECT_EQ(record().current, segs[1]);
    EXPECT_EQ(segs[1]->refused, 200);
    EXPECT_EQ(chain().size(), 3u);
}

TEST_F(TaskmemPlacement, SegmentThatFailedInTheSecondPassIsNoCandidate) {
    const auto segs = make_chain(2);
    fill(*segs[0]);
    segs[1]->refused = 50;
    EXPECT_NE(in(segs[1], torvel::taskmem_malloc(root, 100)), nullptr);
    EXPECT_EQ(segs[0]->refused, 100); // lowered, and then the largest hint
    EXPECT_EQ(record().current, segs[1]);
}

TEST_F(TaskmemPlacement, FourthPassTriesEverySegmentWhateverItsHint) {
    const auto segs = make_chain(2);
    fill(*segs[0]);
    segs[0]->refused = 10; // the best candidate, and full
    segs[1]->refused = 0; // never a candidate, but it has room
    EXPECT_NE(in(segs[1], torvel::taskmem_malloc(root, 20)), nullptr);
    EXPECT_EQ(record().current, segs[1]);
    EXPECT_EQ(segs[0]->refused, 10);
    EXPECT_EQ(chain().size(), 2u);
}

TEST_F(TaskmemPlacement, FifthPassAddsASegmentWhenNoneHasRoom) {
    const auto segs = make_chain(2);
    fill(*segs[0]);
    fill(*segs[1]);
    record().current = segs[1];
    void *p = torvel::taskmem_malloc(root, 16);
    ASSERT_EQ(chain().size(), 3u);
    EXPECT_EQ(seg_of(p), chain()[0]);
    EXPECT_EQ(record().current, chain()[0]);
    EXPECT_EQ(segs[0]->refused, 16);
    EXPECT_EQ(segs[1]->refused, 16);
    EXPECT_EQ(chain()[0]->refused, 0xFE00);
}

// A request no segment can hold adds one empty segment each time and leaves
// the best candidate of the second pass current.
TEST_F(TaskmemPlacement, RequestThatNothingHoldsAddsASegmentEachTime) {
    EXPECT_EQ(torvel::taskmem_malloc(root, guard_largest_length + 1), nullptr);
    EXPECT_EQ(log.texts(), std::vector<std::string>{"Cannot taskmem_malloc()"});
    ASSERT_EQ(chain().size(), 1u);
    EXPECT_EQ(record().current, nullptr);
    taskmem_seg *first = chain()[0];
    EXPECT_EQ(first->refused, 0xFE00);

    EXPECT_EQ(torvel::taskmem_malloc(root, 0xFFFF), nullptr);
    ASSERT_EQ(chain().size(), 2u);
    EXPECT_EQ(record().current, first);

    log.clear();
    EXPECT_EQ(torvel::taskmem_calloc(root, 0x4000, 4), nullptr); // 0x10000 bytes; its hint is 0
    EXPECT_EQ(log.texts(), std::vector<std::string>{"Cannot taskmem_calloc()"});
    ASSERT_EQ(chain().size(), 3u);
    for (const taskmem_seg *seg : chain()) EXPECT_EQ(seg->refused, 0);
    EXPECT_EQ(record().current, nullptr);
}

TEST_F(TaskmemPlacement, FailedTryLowersTheHintOnly) {
    const struct {
        std::uint16_t refused, size, after;
    } cases[] = {{0xFE00, 100, 100}, {100, 200, 100}, {100, 100, 100}, {100, 50, 50}, {1, 0, 0}};
    taskmem_seg &seg = add_seg();
    fill(seg);
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.refused << " " << c.size);
        seg.refused = c.refused;
        EXPECT_EQ(seg_try_malloc(seg, c.size), seg_no_block);
        EXPECT_EQ(seg.refused, c.after);
    }
    EXPECT_TRUE(log.empty());
}

TEST_F(TaskmemPlacement, FailedResizeLowersTheHint) {
    taskmem_seg &seg = add_seg();
    const std::uint16_t offset = seg_try_malloc(seg, 10);
    fill(seg);
    EXPECT_EQ(seg_try_realloc(seg, offset, 100), seg_no_block);
    EXPECT_EQ(seg.refused, 100);
    EXPECT_EQ(seg_try_realloc(seg, offset, 200), seg_no_block);
    EXPECT_EQ(seg.refused, 100);
    EXPECT_NE(seg_try_realloc(seg, offset, 4), seg_no_block); // shrinking always fits
    EXPECT_EQ(seg.refused, 100);
}

// Element sizes round one way for the hint (to even) and another for the
// block (to a multiple of four).
TEST_F(TaskmemPlacement, CallocHintAndBlockRoundDifferently) {
    const struct {
        std::uint16_t element_size, hint, length;
    } cases[] = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 4, 4}, {4, 4, 4},
                 {5, 6, 8}, {6, 6, 8}, {7, 8, 8}, {8, 8, 8}, {9, 10, 12}};
    taskmem_seg &full = add_seg();
    fill(full);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.element_size);
        full.refused = 0xFE00;
        EXPECT_EQ(seg_try_calloc(full, 1, c.element_size), seg_no_block);
        EXPECT_EQ(full.refused, c.hint);
        const auto *p = static_cast<std::uint8_t *>(torvel::taskmem_calloc(root, 1, c.element_size));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(bytes(p, -4, 4), head_bytes(c.length));
    }
    full.refused = 0xFE00;
    EXPECT_EQ(seg_try_calloc(full, 3, 5), seg_no_block);
    EXPECT_EQ(full.refused, 18); // 3 x 6, although the block would hold 3 x 8
    full.refused = 0xFE00;
    EXPECT_EQ(seg_try_calloc(full, 1, 0xFFFF), seg_no_block);
    EXPECT_EQ(full.refused, 0); // 0xFFFF made even is 0 in 16 bits
    full.refused = 0xFE00;
    EXPECT_EQ(seg_try_calloc(full, 0x1000, 0x20), seg_no_block);
    EXPECT_EQ(full.refused, 0); // the hint keeps the low 16 bits of 0x20000
    EXPECT_TRUE(log.empty());
}

TEST_F(TaskmemPlacement, CallocTestsTheHintWithTheEvenSize) {
    const auto segs = make_chain(2);
    record().current = segs[1];
    segs[1]->refused = 19;
    void *p = torvel::taskmem_calloc(root, 3, 5);
    EXPECT_NE(in(segs[1], p), nullptr);
    EXPECT_EQ(torvel::taskmem_msize(root, p), 24);

    segs[1]->refused = 18;
    EXPECT_NE(in(segs[0], torvel::taskmem_calloc(root, 3, 5)), nullptr);
    EXPECT_EQ(record().current, segs[0]);
    EXPECT_NE(in(segs[0], torvel::taskmem_calloc(root, 3, 2)), nullptr);
}

TEST_F(TaskmemPlacement, FreeRaisesTheHintAboveTheFreedBlock) {
    const struct {
        std::uint16_t refused, size, after;
    } cases[] = {{16, 16, 17}, {10, 16, 17}, {100, 16, 100}, {17, 16, 17}, {16, 15, 17}, {0, 0, 1}};
    taskmem_seg &seg = add_seg();
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.refused << " " << c.size);
        void *p = block_address(seg, seg_try_malloc(seg, c.size));
        seg.refused = c.refused;
        torvel::taskmem_free(root, p);
        EXPECT_EQ(seg.refused, c.after);
        EXPECT_EQ(record().current, &seg);
    }
    EXPECT_TRUE(log.empty());
}

} // namespace
} // namespace torvel::test
