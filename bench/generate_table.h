// A generated table for the table-access benchmarks: a people register of
// ID N(8,0), NAME C(20), CITY C(15), AMOUNT N(12,2) and DATE D(8), version
// 0x03, field offsets filled in, about 1% of the records deleted. The same
// seed gives the same bytes on every machine (the values come straight
// from mt19937's output, no library distribution).
//
// One name and one amount are planted: each is held by a handful of live
// records and by one deleted record, and by no other, so that a full scan
// for it finds a handful of matches and must pass over a deleted one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace torvel_bench {

struct table_field {
    const char *name;
    char type;
    std::uint8_t length;
    std::uint8_t decimals;
};

inline constexpr table_field table_fields[] = {
    {"ID", 'N', 8, 0}, {"NAME", 'C', 20, 0}, {"CITY", 'C', 15, 0}, {"AMOUNT", 'N', 12, 2}, {"DATE", 'D', 8, 0},
};

struct generated_table {
    std::vector<std::uint8_t> bytes; // the whole file
    std::uint32_t record_count = 0;
    std::string rare_name; // as searched: no trailing blanks
    double rare_amount = 0.0;
    std::vector<std::int32_t> rare_name_records; // the live holders, ascending, from 1
    std::vector<std::int32_t> rare_amount_records;
};

// A table of record_count records (at least 8, so that every planted record
// has a place of its own).
generated_table generate_table(std::uint32_t record_count, std::uint32_t seed);

// Writes bytes to path, replacing the file; throws std::runtime_error on failure.
void write_table_file(const std::string &path, const std::vector<std::uint8_t> &bytes);

} // namespace torvel_bench
