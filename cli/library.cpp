// Calls of the exported C functions, and the handler that makes the
// library's message boxes lines on standard error.
#include "cli/library.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "torvel.h"

namespace torvel::cli {
namespace {

// The longest value text, 255 characters, and its NUL.
constexpr std::size_t text_buffer_size = 256;

void write_message(void *, const char *caption, const char *text) {
    std::fprintf(stderr, "torvel: %s: %s\n", caption, text);
}

} // namespace

void show_library_messages() { TORVEL_SET_MESSAGE_HANDLER(write_message, nullptr); }

std::uint32_t use_table_rules(bool strict) {
    const std::uint32_t options = strict ? 0u : TORVEL_TABLE_DERIVE_OFFSETS;
    TORVEL_SET_TABLE_OPTIONS(options);
    return options;
}

bool table_accepted(const std::string &file) { return next_live_record(file, 0) != -1; }

std::optional<table_value> project(const std::string &file, std::int32_t record, const std::string &field) {
    char type = 0;
    double number = 0.0;
    char text[text_buffer_size] = {};
    const std::int16_t length = DBFPROJECT(&type, &number, text, file.c_str(), record, field.c_str());
    if (length < 0) return std::nullopt;
    const auto limit = std::min(static_cast<std::size_t>(length), text_buffer_size - 1);
    return table_value{type, number, std::string(text, strnlen(text, limit))};
}

std::int32_t select(const std::string &file, std::int32_t after, const std::string &field, const table_value &value) {
    return DBFSELECT(file.c_str(), after, field.empty() ? nullptr : field.c_str(),
                     static_cast<std::uint8_t>(value.type), value.number, value.text.c_str());
}

std::int32_t next_live_record(const std::string &file, std::int32_t after) {
    return DBFSELECT(file.c_str(), after, nullptr, type_text, 0.0, "");
}

bool has_field(const std::string &file, const std::string &field) {
    // Projecting record 1 reads one value. When that fails the table has no
    // records or no such field, and the search then answers without
    // reading a record: -1 for a missing field.
    return project(file, 1, field).has_value() || select(file, 0, field, table_value{}) != -1;
}

} // namespace torvel::cli
