// Positional reading of a table file.
#include "cli/table_reader.h"

#include <algorithm>

#include "cli/command.h"
#include "cli/diagnose.h"

namespace torvel::cli {
namespace {

constexpr std::size_t piece_bytes = 1 << 20;

} // namespace

table_reader::table_reader(const std::string &path, std::uint32_t options) : file_(path) {
    if (!file_.is_open()) fail_on_table(path);
    std::vector<std::uint8_t> head(static_cast<std::size_t>(std::min<std::uint64_t>(file_.size(), max_header_length)));
    const auto got = file_.read_at(0, head);
    const auto parsed = got ? parse_table_header(std::span(head).first(*got)) : std::nullopt;
    if (!parsed) fail_on_table(path);
    header_ = *parsed;
    for (std::size_t i = 0; i < header_.fields.size(); ++i) {
        const field_descriptor &f = header_.fields[i];
        columns_.push_back({i, f.name, static_cast<char>(f.type), f.offset_under(options), f.length});
    }
}

std::span<const std::uint8_t> table_reader::field_bytes(std::span<const std::uint8_t> record, const table_column &c) {
    const byte_span r(record.data(), record.size());
    return r.bytes(c.offset, c.length);
}

void table_reader::for_each_record(
    const std::function<bool(std::uint32_t, std::span<const std::uint8_t>)> &each) const {
    const std::size_t length = header_.record_length;
    if (length == 0) return;
    const std::size_t per_piece = std::max<std::size_t>(1, piece_bytes / length);
    std::vector<std::uint8_t> piece(per_piece * length);
    std::uint32_t next = 1;
    while (next <= header_.record_count) {
        const std::size_t wanted = std::min<std::size_t>(per_piece, header_.record_count - next + 1);
        const std::uint64_t at = header_.header_length + std::uint64_t{next - 1} * length;
        const auto got = file_.read_at(at, std::span(piece).first(wanted * length));
        if (!got) return;
        const std::size_t whole = *got / length;
        for (std::size_t i = 0; i < whole; ++i)
            if (!each(next + static_cast<std::uint32_t>(i), std::span(piece).subspan(i * length, length))) return;
        if (whole < wanted) return;
        next += static_cast<std::uint32_t>(whole);
    }
}

std::vector<std::uint8_t> table_reader::record(std::uint32_t n) const {
    if (n < 1 || n > header_.record_count || header_.record_length == 0) return {};
    std::vector<std::uint8_t> r(header_.record_length);
    const auto got = file_.read_at(header_.header_length + std::uint64_t{n - 1} * header_.record_length, r);
    if (got != r.size()) return {};
    return r;
}

} // namespace torvel::cli
