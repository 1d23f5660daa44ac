// JSON output pieces for the JSON lines of dump and project.
//
// A table's text is bytes in some code page, and JSON text is Unicode. A
// string is written so that any JSON parser reads it: well-formed UTF-8
// passes through as it is; quote, backslash, the C0 control bytes and DEL
// are escaped; and each byte that is not part of a well-formed UTF-8
// sequence is written as \u00XX, that is read as ISO 8859-1 (Latin-1), so
// no byte is dropped and the output is always valid UTF-8. With --encoding
// the text is already UTF-8 when it gets here.
#pragma once

#include <string>
#include <string_view>

namespace torvel::cli {

// Appends text as a quoted JSON string.
void append_json_string(std::string &out, std::string_view text);

// Appends the number in its shortest form that reads back as the same
// double; null when it is infinite or not a number, which JSON cannot hold.
void append_json_number(std::string &out, double value);

// Length of the well-formed UTF-8 sequence at the start of bytes (1 to 4),
// or 0 when it does not start with one: no overlong forms, no surrogates,
// nothing past U+10FFFF.
std::size_t utf8_sequence_length(std::string_view bytes);

} // namespace torvel::cli
