// What the command needs from the operating system beyond standard C++:
// terminals, binary standard streams and a private temporary file. The
// calls themselves are in system.cpp, the only file of the command that
// differs between POSIX and Windows.
#pragma once

#include <cstdio>
#include <string>

namespace torvel::cli {

// Whether a backslash separates the parts of a file name (Windows): names show it
// as it is, not escaped.
#ifdef _WIN32
inline constexpr bool backslash_separates_names = true;
#else
inline constexpr bool backslash_separates_names = false;
#endif

// Whether the stream is a terminal (a console on Windows).
bool is_terminal(std::FILE *stream);

// Makes the standard streams pass bytes unchanged: on Windows they would
// otherwise turn LF into CR LF and stop reading at a Ctrl-Z byte.
void use_binary_standard_streams();

// A new file of the temporary directory that no other process can have
// created, named with the suffix; removed when the command ends. Throws
// std::runtime_error when none can be made.
std::string make_temporary_file(const std::string &suffix);

} // namespace torvel::cli
