// Why a table could not be used, found by looking at the file itself after
// the library refused it: the library answers -1 alike for a missing file,
// an unreadable one and a table it refuses.
#pragma once

#include <optional>
#include <string>

namespace torvel::cli {

// Why the file cannot be read at all ("no such file", "is a directory",
// "cannot be read: <system error>"), or nothing when it can.
std::optional<std::string> unreadable_reason(const std::string &file);

// Why the library does not read this file whatever it holds (its name, its
// size), or nothing.
std::optional<std::string> unloadable_reason(const std::string &file);

// The reason for "torvel: FILE: <reason>": one of the above, or that the
// contents are not a table the library accepts.
std::string table_refusal_reason(const std::string &file);

// Throws table_failure with "FILE: <reason>".
[[noreturn]] void fail_on_table(const std::string &file);

} // namespace torvel::cli
