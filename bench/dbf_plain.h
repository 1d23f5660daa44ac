// A plain reader of table images held in memory: the work of the two
// queries written straight, with no cache, host layer, lock or bounds
// checks. The benchmarks hold it up as the limit the library is measured
// against; it trusts the images it is given (generated, known good).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace torvel_bench {

// Four tables by name, as the library's cache holds them.
inline constexpr std::size_t catalog_size = 4;
struct plain_catalog {
    std::array<const char *, catalog_size> names;
    std::array<const std::uint8_t *, catalog_size> images;
};

// DBFPROJECT's work: the file name among the catalog's four (ASCII case
// folded), the record bounds, the field by name among the descriptors (10
// characters, folded), then the field copied, trimmed and, for N and F,
// converted with the library's own number reader. -1, or the text's length.
std::int16_t plain_project(const plain_catalog &catalog, char *type_out, double *number_out, char *text_out,
                           const char *file_name, std::int32_t record_number, const char *field_name);

// value as the field stores it: text left-aligned, numbers right-aligned,
// blank-padded to the field's length.
std::string plain_stored_text(const std::uint8_t *image, const char *field, const std::string &value);

// Every live record (numbered from 1) whose field holds exactly the bytes
// of stored, a value as plain_stored_text gives it.
void plain_list_equal(const std::uint8_t *image, const char *field, const std::string &stored,
                      std::vector<std::int32_t> &out);

} // namespace torvel_bench
