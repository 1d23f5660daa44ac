// An independent reading of table images, written from the file format
// rather than from the library, for the table fuzzer to hold the library
// to: which images are tables, which descriptor a name finds, and the value
// DBFPROJECT gives for a field of a record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace torvel::models {

using image_bytes = std::span<const std::uint8_t>;

// The few header numbers the fuzzer needs; only meaningful for an image
// reference_accepts() took.
struct table_shape {
    std::uint32_t record_count = 0;
    std::uint16_t header_length = 0;
    std::uint16_t record_length = 0;
    std::uint32_t field_count = 0;
};

table_shape shape_of(image_bytes image);

// Whether the library must accept the image: the format's tests (version,
// date, header and record lengths, terminator, every descriptor, every
// deletion flag), and the header, all records and every field within each
// record lying inside what holds them.
bool reference_accepts(image_bytes image);

// The name descriptor i answers to: its first 10 bytes, up to a NUL.
std::string descriptor_name(image_bytes image, std::uint32_t i);
char descriptor_type(image_bytes image, std::uint32_t i);

// Index of the first descriptor whose name matches on at most 10
// characters, ASCII letters folded; -1 when none does.
int reference_find_field(image_bytes image, const char *name);

// A value as DBFPROJECT hands it over: the whole 256-byte text buffer (what
// was in it before, overwritten where the value goes), the type code, the
// number (written only for code 'B') and the result.
struct project_result {
    std::array<char, 256> text{};
    char type = 0;
    double number = 0.0;
    int result = -1;
};

// The value of descriptor `field` in record `record` (from 1), written over
// `before`.
project_result reference_project(image_bytes image, std::uint32_t record, std::uint32_t field,
                                 const project_result &before);

// The text-to-number rule, read with strtod on the part of the text that
// forms the number: white space skipped, sign, digits with an optional
// point, an optional exponent; 0.0 without a number.
double reference_number(const char *text, std::size_t length);

// Whether the library's number agrees with the reference: equal, or the
// reference is below the normal range and the library gave zero (whether
// such numbers are read as zero is the library's choice).
bool numbers_agree(double library, double reference);

} // namespace torvel::models
