// Writes the benchmarks' generated table (generate_table.h) to a file, for
// the command-line comparison of bench/dump_vs_peers.sh.
//   write_table FILE RECORDS
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "generate_table.h"

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: write_table FILE RECORDS\n");
        return 2;
    }
    const auto records = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
    try {
        const torvel_bench::generated_table t = torvel_bench::generate_table(records < 8 ? 8 : records, 1996);
        torvel_bench::write_table_file(argv[1], t.bytes);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "write_table: %s\n", e.what());
        return 1;
    }
    return 0;
}
