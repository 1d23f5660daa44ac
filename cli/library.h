// The command's calls into libtorvel.so: the table queries, as C++ values.
// Everything but check learns about a table only through these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace torvel::cli {

// Value type codes of the interface.
inline constexpr char type_text = 'C';
inline constexpr char type_both = 'B';
inline constexpr char type_number = 'N';

// A value as DBFPROJECT gives it and DBFSELECT takes it: a type code, the
// number (for 'B' and 'N') and the text (for 'C' and 'B').
struct table_value {
    char type = type_text;
    double number = 0.0;
    std::string text;
};

// Sends every message of the library to standard error, after its caption.
void show_library_messages();

// The table-reading options of the library for the queries that follow:
// field offsets derived from the lengths, as other readers lay tables out,
// or with strict the library's default rules. Answers the options set.
std::uint32_t use_table_rules(bool strict);

// Whether the library opens and accepts the table.
bool table_accepted(const std::string &file);

// DBFPROJECT: the field of the record, nothing on failure. The text ends at
// its first zero byte, as a C client reads it.
std::optional<table_value> project(const std::string &file, std::int32_t record, const std::string &field);

// DBFSELECT: the first record after `after` that is not deleted and whose
// field equals the value; with an empty field name the first that is not
// deleted. 0 when there is none, -1 on failure.
std::int32_t select(const std::string &file, std::int32_t after, const std::string &field, const table_value &value);

// The first record after `after` that is not deleted, 0 or -1 as select().
std::int32_t next_live_record(const std::string &file, std::int32_t after);

// Whether the accepted table has a field of that name (as the library
// matches names: ten characters, ASCII case ignored).
bool has_field(const std::string &file, const std::string &field);

} // namespace torvel::cli
