// Why a table could not be used, found by looking at the file itself after
// the library refused it: the library answers -1 alike for a missing file,
// an unreadable one and a table it refuses. And how a file's name is
// printed: a name may hold any byte, terminal escape sequences included.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace torvel::cli {

// The name as it is safe to print: control characters (C0, DEL, C1),
// bytes that are not well-formed UTF-8 and the backslash written as \xNN
// (the backslash as \\); everything else as it is.
std::string shown_name(std::string_view name);

// Why the file cannot be read at all ("no such file", "is a directory",
// "cannot be read: <system error>"), or nothing when it can.
std::optional<std::string> unreadable_reason(const std::string &file);

// Why the library does not read this file whatever it holds (its name, its
// size), or nothing.
std::optional<std::string> unloadable_reason(const std::string &file);

// The reason for "torvel: FILE: <reason>": one of the above, or that the
// contents are not a table the library accepts. from_check: the message
// is for torvel check itself, which must not send the user to itself.
std::string table_refusal_reason(const std::string &file, bool from_check = false);

// Throws table_failure with "FILE: <reason>", the name shown safely.
[[noreturn]] void fail_on_table(const std::string &file, bool from_check = false);

} // namespace torvel::cli
