// A table's file (or its memo file) as the command reads it: opened first,
// without blocking and without taking a controlling terminal, then judged
// by fstat of what was opened, so that a name swapped for a FIFO or a
// device is refused and never waited on. Reads are positioned (pread), so
// one open file serves any order of reads. On Windows: judged by its
// attributes before the open (a directory, a device name) and by
// GetFileType after it, read with ReadFile at an offset. The calls are in
// system.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace torvel::cli {

class table_file {
public:
    explicit table_file(const std::string &path);
    ~table_file();
    table_file(const table_file &) = delete;
    table_file &operator=(const table_file &) = delete;

    // Open and a regular file.
    bool is_open() const { return fd_ != -1; }
    // The errno of a failed open, or 0 when the file opened but is not a
    // regular file (see is_directory).
    int error() const { return error_; }
    bool is_directory() const { return directory_; }
    std::uint64_t size() const { return size_; }

    // Fills as much of out as the file holds from offset on: the number of
    // bytes read, nothing on a read error.
    std::optional<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) const;

private:
    std::intptr_t fd_ = -1; // a file descriptor; on Windows a HANDLE
    int error_ = 0;
    bool directory_ = false;
    std::uint64_t size_ = 0;
};

} // namespace torvel::cli
