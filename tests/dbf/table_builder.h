// Table files for the tests, built byte by byte: a valid header and
// descriptors for the fields given (offsets filled in, one field after
// another from byte 1), the records, then whatever should follow them. The
// bytes can be patched afterwards to break one rule at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace torvel::test {

using bytes = std::vector<std::uint8_t>;

struct table_field {
    std::string name; // stored NUL-padded to 10 bytes
    char type = 'C';
    std::uint8_t length = 1;
    std::uint8_t decimals = 0;
};

class table_builder {
public:
    table_builder &field(std::string name, char type, std::uint8_t length, std::uint8_t decimals = 0);
    // One record: the values stored as given, left-aligned and padded with
    // blanks to their field's length (a missing value is all blanks).
    table_builder &record(const std::vector<std::string> &values, char flag = ' ');
    table_builder &deleted(const std::vector<std::string> &values) { return record(values, '*'); }
    // Bytes after the last record.
    table_builder &trailer(const std::string &text);

    bytes build() const;

    std::uint16_t header_length() const;
    std::uint16_t record_length() const;
    std::uint32_t field_offset(std::size_t index) const;
    // Where the value of field index of record r (from 1) starts.
    std::size_t value_at(std::uint32_t record, std::size_t index) const;

private:
    std::vector<table_field> fields_;
    std::vector<std::string> records_; // each record_length() bytes, flag first
    std::string trailer_;
};

// Position of descriptor i in an image.
constexpr std::size_t descriptor_at(std::size_t i) { return 32 + 32 * i; }

void put_u8(bytes &image, std::size_t at, std::uint8_t value);
void put_u16(bytes &image, std::size_t at, std::uint16_t value);
void put_u32(bytes &image, std::size_t at, std::uint32_t value);

// A fresh directory for the files of one test, removed with it.
class table_files {
public:
    table_files();
    ~table_files();
    table_files(const table_files &) = delete;
    table_files &operator=(const table_files &) = delete;

    std::string path(const std::string &name) const;
    // Writes the file and answers its path.
    std::string write(const std::string &name, const bytes &content) const;
    const std::filesystem::path &dir() const { return dir_; }

private:
    std::filesystem::path dir_;
};

} // namespace torvel::test
