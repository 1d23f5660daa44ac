// What the file status query accepts as a name, on every platform.
#pragma once

#include <cstring>

namespace torvel::host {

// A name designates one file only if it holds no wildcard and is not a bare
// drive ("C:"), which the query would take for a whole volume or that
// drive's current directory.
inline bool designates_one_file(const char *name) {
    if (std::strpbrk(name, "?*")) return false;
    const std::size_t n = std::strlen(name);
    const bool letter = (name[0] | 0x20) >= 'a' && (name[0] | 0x20) <= 'z';
    return !(n == 2 && letter && name[1] == ':');
}

} // namespace torvel::host
