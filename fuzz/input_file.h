// One file that holds the current fuzz input, so that the table cache can
// find it by name, stat it, open it and read it like any table file. It is
// a memory file (memfd) named through /proc/self/fd where the system has
// them, else a temporary file; either way it is rewritten for every input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace torvel::fuzz {

class input_file {
public:
    input_file();
    ~input_file();
    input_file(const input_file &) = delete;
    input_file &operator=(const input_file &) = delete;

    // Replaces the file's contents with size bytes of data.
    void write(const std::uint8_t *data, std::size_t size);
    // The name to give the table queries.
    const std::string &name() const { return name_; }

private:
    int fd_ = -1;
    std::string name_;
    std::string temporary_; // the file to remove, when it is not a memfd
};

} // namespace torvel::fuzz
