// Task memory beside glibc, in the same run, through the exported functions
// (which take the library lock, as a client's calls do).
//
//   churn   a live set of 1,000 blocks of 8 to 256 bytes; each step frees one
//           at random and allocates a new one. One iteration is one step.
//   bulk    100,000 blocks of 16 bytes, released by one TASKMEM_UNREGISTER
//           or by 100,000 free() calls. Only the release is timed; the
//           per_block counter is the release time of one block.
//   growth  one block grown by realloc from 16 to 60,000 bytes in 16-byte
//           steps. One iteration is the whole growth; per_step is one realloc.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <vector>

#include "torvel.h"

namespace {

constexpr std::size_t live_blocks = 1000;
constexpr std::size_t churn_steps = 1 << 16; // the pre-drawn sequence, replayed
constexpr std::uint16_t smallest = 8;
constexpr std::uint16_t largest = 256;
constexpr std::size_t bulk_blocks = 100'000;
constexpr std::uint16_t bulk_size = 16;
constexpr benchmark::IterationCount bulk_rounds = 200;
constexpr std::uint16_t growth_start = 16;
constexpr std::uint16_t growth_end = 60'000;
constexpr std::uint16_t growth_step = 16;
constexpr std::size_t growth_steps = (growth_end - growth_start) / growth_step;

struct churn_step {
    std::uint32_t victim;
    std::uint16_t size;
};

// The same random sizes and victims for every allocator.
const std::vector<churn_step> &churn_sequence() {
    static const std::vector<churn_step> steps = [] {
        std::mt19937 random(20240517);
        std::uniform_int_distribution<std::uint32_t> victim(0, live_blocks - 1);
        std::uniform_int_distribution<unsigned> size(smallest, largest);
        std::vector<churn_step> out(churn_steps);
        for (churn_step &s : out) s = {victim(random), static_cast<std::uint16_t>(size(random))};
        return out;
    }();
    return steps;
}

// Runs the churn with alloc(size) -> pointer and release(pointer).
template <typename alloc_fn, typename release_fn>
void churn(benchmark::State &state, alloc_fn alloc, release_fn release) {
    const std::vector<churn_step> &steps = churn_sequence();
    std::vector<void *> live(live_blocks);
    for (std::size_t i = 0; i < live_blocks; ++i) live[i] = alloc(steps[i].size);
    std::size_t next = 0;
    for (auto _ : state) {
        const churn_step &s = steps[next];
        next = (next + 1) % churn_steps;
        release(live[s.victim]);
        live[s.victim] = alloc(s.size);
        benchmark::DoNotOptimize(live[s.victim]);
    }
    for (void *p : live) release(p);
    state.SetItemsProcessed(state.iterations());
}

void churn_taskmem(benchmark::State &state) {
    const std::uint16_t root = TASKMEM_REGISTER();
    churn(
        state, [root](std::uint16_t size) { return TASKMEM_MALLOC(root, size); },
        [root](void *p) { TASKMEM_FREE(root, p); });
    TASKMEM_UNREGISTER(root);
}

void churn_glibc_malloc(benchmark::State &state) {
    churn(state, [](std::uint16_t size) { return std::malloc(size); }, [](void *p) { std::free(p); });
}

void churn_glibc_calloc(benchmark::State &state) {
    churn(state, [](std::uint16_t size) { return std::calloc(1, size); }, [](void *p) { std::free(p); });
}

using bench_clock = std::chrono::steady_clock;

double seconds_since(bench_clock::time_point start) {
    return std::chrono::duration<double>(bench_clock::now() - start).count();
}

void set_per_block(benchmark::State &state) {
    state.counters["per_block"] = benchmark::Counter(static_cast<double>(state.iterations() * bulk_blocks),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void bulk_taskmem(benchmark::State &state) {
    for (auto _ : state) {
        const std::uint16_t root = TASKMEM_REGISTER();
        for (std::size_t i = 0; i < bulk_blocks; ++i) benchmark::DoNotOptimize(TASKMEM_MALLOC(root, bulk_size));
        const bench_clock::time_point start = bench_clock::now();
        TASKMEM_UNREGISTER(root);
        state.SetIterationTime(seconds_since(start));
    }
    set_per_block(state);
}

void bulk_glibc_free(benchmark::State &state) {
    std::vector<void *> blocks(bulk_blocks);
    for (auto _ : state) {
        for (void *&p : blocks) p = std::malloc(bulk_size);
        benchmark::DoNotOptimize(blocks.data());
        const bench_clock::time_point start = bench_clock::now();
        for (void *p : blocks) std::free(p);
        state.SetIterationTime(seconds_since(start));
    }
    set_per_block(state);
}

void set_per_step(benchmark::State &state) {
    state.counters["per_step"] = benchmark::Counter(static_cast<double>(state.iterations() * growth_steps),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void growth_taskmem(benchmark::State &state) {
    const std::uint16_t root = TASKMEM_REGISTER();
    for (auto _ : state) {
        void *p = TASKMEM_MALLOC(root, growth_start);
        for (unsigned size = growth_start + growth_step; size <= growth_end; size += growth_step)
            p = TASKMEM_REALLOC(root, p, static_cast<std::uint16_t>(size));
        benchmark::DoNotOptimize(p);
        TASKMEM_FREE(root, p);
    }
    TASKMEM_UNREGISTER(root);
    set_per_step(state);
}

void growth_glibc_realloc(benchmark::State &state) {
    for (auto _ : state) {
        void *p = std::malloc(growth_start);
        for (unsigned size = growth_start + growth_step; size <= growth_end; size += growth_step)
            p = std::realloc(p, size);
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
    set_per_step(state);
}

} // namespace

BENCHMARK(churn_taskmem);
BENCHMARK(churn_glibc_malloc);
BENCHMARK(churn_glibc_calloc);
// A fixed number of rounds: only the release is timed, and the untimed
// allocation would otherwise be repeated until the release adds up.
BENCHMARK(bulk_taskmem)->UseManualTime()->Iterations(bulk_rounds)->Unit(benchmark::kMicrosecond);
BENCHMARK(bulk_glibc_free)->UseManualTime()->Iterations(bulk_rounds)->Unit(benchmark::kMicrosecond);
BENCHMARK(growth_taskmem)->Unit(benchmark::kMicrosecond);
BENCHMARK(growth_glibc_realloc)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
