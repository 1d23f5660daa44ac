// libFuzzer entry point of the table target (table_target.cpp). At exit it
// prints what the inputs exercised.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/targets.h"

namespace {

void print_figures() {
    const torvel::fuzz::fuzz_figures &f = torvel::fuzz::figures();
    std::fprintf(stderr, "figures: %llu tables, %llu projections, %llu searches checked against the literal search\n",
                 static_cast<unsigned long long>(f.tables), static_cast<unsigned long long>(f.projections),
                 static_cast<unsigned long long>(f.selections));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    std::atexit(print_figures);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    torvel::fuzz::table_one_input(data, size);
    return 0;
}
