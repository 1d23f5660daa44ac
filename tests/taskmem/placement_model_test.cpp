// Block placement against the five passes done the plain way: a model walks
// the chain as the rules say (current first, then every segment by hint
// remembering the best of the others, the best, every segment, a new one),
// trying a segment by asking whether its largest free block holds the
// request, and predicts where the block goes, which segment is current
// afterwards and every segment's refused. Random requests, frees and hand-set
// hints over a chain of many segments must all come out as predicted.
#include <random>

#include "taskmem_fixture.h"

namespace torvel::test {
namespace {

struct prediction {
    taskmem_seg *placed = nullptr; // null: a new segment, or failure
    bool new_segment = false;
    taskmem_seg *current = nullptr;
    std::vector<std::uint16_t> refused; // in chain order
};

prediction predict(const taskmem_root &root, const std::vector<taskmem_seg *> &chain, std::uint16_t hint,
                   std::uint32_t need) {
    prediction p;
    std::vector<std::uint16_t> refused;
    for (const taskmem_seg *s : chain) refused.push_back(s->refused);
    auto index_of = [&](const taskmem_seg *s) {
        return static_cast<std::size_t>(std::find(chain.begin(), chain.end(), s) - chain.begin());
    };
    auto holds = [&](const taskmem_seg *s) { return need <= 0xFFE6 && seg_heap_largest(s->segment) >= need; };
    // A try: success, or the hint lowered.
    auto attempt = [&](taskmem_seg *s) {
        if (holds(s)) return true;
        std::uint16_t &r = refused[index_of(s)];
        if (r > hint) r = hint;
        return false;
    };
    auto done = [&](taskmem_seg *placed, taskmem_seg *current) {
        p.placed = placed;
        p.current = current;
        p.refused = refused;
        return p;
    };

    if (taskmem_seg *cur = root.current; cur != nullptr && refused[index_of(cur)] > hint)
        if (attempt(cur)) return done(cur, cur);
    taskmem_seg *current = nullptr;
    std::uint16_t best = 0;
    for (taskmem_seg *s : chain) {
        std::uint16_t &r = refused[index_of(s)];
        if (r > hint) {
            if (attempt(s)) return done(s, s);
        } else if (r > best) {
            best = r;
            current = s;
        }
    }
    if (current != nullptr && attempt(current)) return done(current, current);
    for (taskmem_seg *s : chain)
        if (attempt(s)) return done(s, s);
    // A fresh segment holds whatever a segment can hold.
    p.new_segment = need <= 0xFFE6;
    return done(nullptr, p.new_segment ? nullptr : current);
}

std::uint32_t need_of(std::uint32_t length) { return length > 0xFFDE ? 0x10000 : (length + 8 + 1) & ~1u; }

TEST_F(TaskmemTest, PlacementMatchesTheFivePassesWalkedInFull) {
    std::mt19937 rng(4242);
    std::vector<void *> live;
    for (int i = 0; i < 12; ++i) add_seg();
    std::size_t placed_by_pass = 0, new_segments = 0, failures = 0;
    const std::uint16_t sizes[] = {0, 1, 200, 20000, 30000, 30000, 30000};
    for (int step = 0; step < 20000; ++step) {
        const auto what = static_cast<unsigned>(rng() % 10);
        if (what < 3 && !live.empty()) {
            const std::size_t i = rng() % live.size();
            taskmem_free(root, live[i]);
            live[i] = live.back();
            live.pop_back();
            continue;
        }
        if (what == 3) {
            // Hints and the current segment set by hand, as a client's
            // history could have left them.
            const std::vector<taskmem_seg *> c = chain();
            taskmem_seg *s = c[rng() % c.size()];
            s->refused = rng() % 3 == 0 ? sizes[rng() % std::size(sizes)] : static_cast<std::uint16_t>(rng() % 0xFE01);
            record().current = rng() % 4 == 0 ? nullptr : c[rng() % c.size()];
            continue;
        }
        const bool zeroed = what == 4;
        std::uint16_t hint = 0;
        std::uint32_t length = 0;
        const auto big = static_cast<unsigned>(rng() % 8);
        // Sizes from a few values half the time, so that hints often tie.
        const auto size = static_cast<std::uint16_t>(big == 0   ? 0xFFD0 + rng() % 0x30
                                                     : big < 3  ? rng() % 40000
                                                     : big == 3 ? sizes[rng() % std::size(sizes)]
                                                                : rng() % 3000);
        std::uint16_t count = 0, element = 0;
        if (zeroed) {
            count = static_cast<std::uint16_t>(1 + rng() % 40);
            element = static_cast<std::uint16_t>(rng() % 700);
            const auto even = element == 1 ? 1u : ((element + 1u) & ~1u) & 0xFFFFu;
            hint = static_cast<std::uint16_t>(count * even);
            length = count * (element < 3 ? element : (element + 3u) & ~3u);
        } else {
            hint = size;
            length = size;
        }
        const std::vector<taskmem_seg *> before = chain();
        const prediction p = predict(record(), before, hint, need_of(length));
        log.clear();
        void *block = zeroed ? taskmem_calloc(root, count, element) : taskmem_malloc(root, size);
        const std::vector<taskmem_seg *> after = chain();
        if (p.placed != nullptr) {
            ASSERT_NE(block, nullptr) << step;
            ASSERT_EQ(seg_of(block), p.placed) << step;
            ASSERT_EQ(after.size(), before.size()) << step;
            ++placed_by_pass;
        } else if (p.new_segment) {
            ASSERT_NE(block, nullptr) << step;
            ASSERT_EQ(after.size(), before.size() + 1) << step;
            ASSERT_EQ(seg_of(block), after[0]) << step;
            ASSERT_EQ(record().current, after[0]) << step;
            ++new_segments;
        } else {
            ASSERT_EQ(block, nullptr) << step;
            ASSERT_EQ(after.size(), before.size() + 1) << step << ": the fifth pass adds a segment all the same";
            ++failures;
        }
        if (p.placed != nullptr || !p.new_segment) {
            if (p.placed != nullptr) ASSERT_EQ(record().current, p.current) << step;
            else ASSERT_EQ(record().current, p.current) << step;
        }
        for (std::size_t i = 0; i < before.size(); ++i)
            ASSERT_EQ(before[i]->refused, p.refused[i]) << step << " segment " << i;
        if (block != nullptr) live.push_back(block);
    }
    EXPECT_GT(placed_by_pass, 1000u);
    EXPECT_GT(new_segments, 0u);
    EXPECT_GT(failures, 0u);
}

} // namespace
} // namespace torvel::test
