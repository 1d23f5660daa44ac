// shapelib (Debian's libshp-dev) reading a table file's bytes from memory:
// DBFOpenLL with I/O hooks that serve the bytes from a buffer, so that its
// per-record FSeek and FRead cost a copy and no system call. Its Atof hook
// stays the default, the C library's atof.
#pragma once

#include <shapefil.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace torvel_bench {

class shapelib_table {
public:
    // Opens the table whose file is called name and whose bytes are bytes
    // (which must outlive the object); throws std::runtime_error when
    // shapelib refuses it.
    shapelib_table(const std::string &name, std::span<const std::uint8_t> bytes);
    ~shapelib_table();
    shapelib_table(const shapelib_table &) = delete;
    shapelib_table &operator=(const shapelib_table &) = delete;

    // Every live record (numbered from 1) whose field reads as value: by
    // DBFIsRecordDeleted, then DBFReadStringAttribute (trimmed) compared
    // with strcmp, or DBFReadDoubleAttribute compared with ==.
    void list_text(const char *field, const char *value, std::vector<std::int32_t> &out) const;
    void list_number(const char *field, double value, std::vector<std::int32_t> &out) const;

private:
    DBFHandle handle_;
};

} // namespace torvel_bench
