// Parsing a table header from the file's first bytes, for display only: the
// library's own validation decides whether a table is accepted.
#include "cli/table_header.h"

#include <algorithm>
#include <fstream>

namespace torvel::cli {
namespace {

// Little-endian reads; the caller has made sure the bytes are there.
std::uint16_t u16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

field_descriptor parse_descriptor(std::span<const std::uint8_t> d, std::uint64_t position) {
    field_descriptor f;
    f.position = position;
    std::size_t name_length = 0;
    while (name_length < descriptor_name_size && d[name_length] != 0) ++name_length;
    f.name.assign(reinterpret_cast<const char *>(d.data()), name_length);
    f.name_terminator = d[10];
    f.type = d[11];
    f.offset = u32(d, 12);
    f.length = d[16];
    f.decimals = d[17];
    return f;
}

} // namespace

std::optional<table_header> parse_table_header(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < header_fixed_size) return std::nullopt;
    table_header h;
    h.version = bytes[0];
    h.year = bytes[1];
    h.month = bytes[2];
    h.day = bytes[3];
    h.record_count = u32(bytes, 4);
    h.header_length = u16(bytes, 8);
    h.record_length = u16(bytes, 10);
    h.code_page = bytes[code_page_offset];

    constexpr std::size_t empty_header = header_fixed_size + 1; // no descriptor, the terminator
    if (h.header_length >= empty_header) h.declared_fields = (h.header_length - empty_header) / descriptor_size;
    for (std::size_t i = 0; i < h.declared_fields; ++i) {
        const std::size_t position = header_fixed_size + i * descriptor_size;
        if (position + descriptor_size > bytes.size()) break;
        h.fields.push_back(parse_descriptor(bytes.subspan(position, descriptor_size), position));
    }
    return h;
}

std::optional<std::vector<std::uint8_t>> read_file_start(const std::string &path, std::size_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    constexpr std::size_t chunk = 1 << 16;
    while (bytes.size() < limit) {
        const std::size_t old_size = bytes.size();
        const std::size_t want = std::min(chunk, limit - old_size);
        bytes.resize(old_size + want);
        in.read(reinterpret_cast<char *>(bytes.data() + old_size), static_cast<std::streamsize>(want));
        bytes.resize(old_size + static_cast<std::size_t>(in.gcount()));
        if (in.eof()) return bytes;
        if (!in) return std::nullopt;
    }
    return bytes;
}

} // namespace torvel::cli
