// The header of a table file as the command reads it for itself: the field
// names and positions that dump and project read by, and the summary that
// check prints. The layout is the library's own (dbf/layout.h). Reading is
// bounded by the bytes given: a header that claims more than the file
// holds yields what the file does hold.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dbf/layout.h"

namespace torvel::cli {

struct field_descriptor {
    std::uint64_t position = 0; // of the descriptor in the file
    std::string name; // up to the first zero of its 10 bytes
    std::uint8_t name_terminator = 0; // byte 10
    std::uint8_t type = 0;
    std::uint32_t offset = 0; // as stored
    std::uint32_t derived_offset = 0; // where the lengths put it
    std::uint8_t length = 0;
    std::uint8_t decimals = 0;

    // The field's position in a record under these table options.
    std::uint32_t offset_under(std::uint32_t options) const {
        return (options & table_derive_offsets) ? derived_offset : offset;
    }
};

struct table_header {
    std::uint8_t version = 0;
    std::uint8_t year = 0; // of the last update, counted from 1900
    std::uint8_t month = 0;
    std::uint8_t day = 0;
    std::uint32_t record_count = 0;
    std::uint16_t header_length = 0;
    std::uint16_t record_length = 0;
    std::uint8_t code_page = 0; // the language driver byte

    // Descriptors the header length gives room for: (header length - 33) / 32.
    std::size_t declared_fields = 0;
    // Those of them whose 32 bytes the file holds, in order.
    std::vector<field_descriptor> fields;
};

// The header at the start of bytes; nothing when they hold fewer than 32.
std::optional<table_header> parse_table_header(std::span<const std::uint8_t> bytes);

// Up to limit bytes from the start of the file; nothing when it cannot be
// opened or read, or is no regular file.
std::optional<std::vector<std::uint8_t>> read_file_start(const std::string &path, std::size_t limit);

} // namespace torvel::cli
