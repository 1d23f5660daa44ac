// A table's records read by position, straight from its file: the header
// through the library's layout, each field where the table options put it,
// the records streamed in pieces of about a megabyte, so that dump's
// memory stays the same whatever the table's size. The library has judged
// the table already; this reads what the file holds and never past it.
#pragma once

#include <cstdint>
#include <span>
#include <type_traits>
#include <string>
#include <vector>

#include "cli/table_file.h"
#include "cli/table_header.h"

namespace torvel::cli {

// A field as dump and project read it.
struct table_column {
    std::size_t index = 0; // of its descriptor, from 0
    std::string name; // as stored
    char type = 0;
    std::uint32_t offset = 0; // within the record, under the options
    std::uint8_t length = 0;
};

class table_reader {
public:
    // Throws table_failure when the file cannot be read or holds no header.
    table_reader(const std::string &path, std::uint32_t options);

    const table_header &header() const { return header_; }
    const std::vector<table_column> &columns() const { return columns_; }

    // Calls each(number, record bytes) for every record from the first, in
    // order, as far as the file holds whole records; stops early when each
    // answers false.
    template <typename F> void for_each_record(F &&each) const {
        for_each_piece(default_piece_bytes, [&](std::uint32_t first, std::span<const std::uint8_t> records) {
            const std::size_t length = header_.record_length;
            for (std::size_t at = 0; at < records.size(); at += length, ++first)
                if (!each(first, records.subspan(at, length))) return false;
            return true;
        });
    }

    // Calls each(first record's number, whole records) for pieces of about
    // piece_bytes, in order; stops early when each answers false.
    template <typename F> void for_each_piece(std::size_t piece_bytes, F &&each) const {
        std::vector<std::uint8_t> piece;
        for (std::uint32_t next = 1;;) {
            const std::span<const std::uint8_t> records = read_piece(next, piece_bytes, piece);
            if (records.empty()) return;
            if constexpr (std::is_void_v<decltype(each(next, records))>) each(next, records);
            else if (!each(next, records)) return;
            next += static_cast<std::uint32_t>(records.size() / header_.record_length);
        }
    }

    static constexpr std::size_t default_piece_bytes = 1 << 20;

    // Record n (from 1); empty when the table or the file has no such record.
    std::vector<std::uint8_t> record(std::uint32_t n) const;

    // A field's bytes within a record; empty when they lie outside it.
    static std::span<const std::uint8_t> field_bytes(std::span<const std::uint8_t> record, const table_column &c);

private:
    // The whole records from record `first` on that fit a piece of about a
    // megabyte, read into piece; empty past the last one the file holds.
    std::span<const std::uint8_t> read_piece(std::uint32_t first, std::size_t piece_bytes,
                                             std::vector<std::uint8_t> &piece) const;

    table_file file_;
    table_header header_;
    std::vector<table_column> columns_;
};

} // namespace torvel::cli
