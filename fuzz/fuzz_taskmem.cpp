// libFuzzer entry point of the task-memory target (taskmem_target.cpp). At
// exit it prints what the scripts exercised.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/targets.h"

namespace {

void print_figures() {
    const torvel::fuzz::fuzz_figures &f = torvel::fuzz::figures();
    std::fprintf(stderr, "figures: %llu task-memory operations checked, %llu host faults injected\n",
                 static_cast<unsigned long long>(f.taskmem_operations),
                 static_cast<unsigned long long>(f.faults_fired));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    std::atexit(print_figures);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    torvel::fuzz::taskmem_one_input(data, size);
    return 0;
}
