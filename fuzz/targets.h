// The two fuzz targets, as functions of one input each, so that the
// libFuzzer entry points and the corpus replay tests run the same code.
#pragma once

#include <cstddef>
#include <cstdint>

namespace torvel::fuzz {

// The bytes as a table file: validated, then every field of the first and
// last records projected and the records searched with each comparison
// kind, the fast search checked against the literal one.
void table_one_input(const std::uint8_t *data, std::size_t size);

// The bytes as a script of task-memory operations, checked against a model.
void taskmem_one_input(const std::uint8_t *data, std::size_t size);

// What the targets have done since the process started.
struct fuzz_figures {
    std::uint64_t tables = 0; // inputs accepted as tables
    std::uint64_t projections = 0;
    std::uint64_t selections = 0; // each checked against the literal search
    std::uint64_t taskmem_operations = 0;
    std::uint64_t faults_fired = 0; // host faults the scripts armed and hit
};
const fuzz_figures &figures();

} // namespace torvel::fuzz
