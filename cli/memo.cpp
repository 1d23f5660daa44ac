// The three memo file layouts.
//   dBASE III (.dbt): blocks of 512 bytes; a text starts at its block and
//     ends at the first 0x1A.
//   dBASE IV (.dbt): the block size is the 16-bit number at byte 20 of the
//     file (512 when it is not a sensible size); a block starts FF FF 08 00
//     and a 32-bit length that counts these 8 bytes.
//   FoxPro (.fpt): the block size is the big-endian 16-bit number at byte
//     6; a block starts with a big-endian type and length, then the text.
// The reference in the record is the block number: digits, blank padded,
// or in a field of 4 bytes a little-endian binary number.
#include "cli/memo.h"

#include <cctype>
#include <filesystem>
#include <vector>

#include "dbf/layout.h"

namespace torvel::cli {
namespace {

constexpr std::uint32_t dbase3_block_size = 512;
constexpr std::uint8_t dbase3_end_mark = 0x1A;
constexpr std::uint8_t dbase4_block_mark[] = {0xFF, 0xFF, 0x08, 0x00};
constexpr std::uint32_t dbase4_block_header = 8;
constexpr std::uint32_t dbase4_block_size_at = 20;
constexpr std::uint32_t foxpro_block_size_at = 6;
constexpr std::uint32_t foxpro_block_header = 8;
constexpr std::uint32_t binary_reference_length = 4;
// No memo text is longer than this; a longer claim is damage.
constexpr std::uint32_t longest_text = 16u << 20;

bool is_foxpro(std::uint8_t version) { return version == version_memo_smt || version == 0x30 || version == 0x31; }

std::uint32_t big_endian(std::span<const std::uint8_t> b) {
    std::uint32_t v = 0;
    for (const std::uint8_t x : b) v = v << 8 | x;
    return v;
}

std::string folded(std::string s) {
    for (char &c : s) c = ascii_fold(c);
    return s;
}

} // namespace

std::string file_beside(const std::string &table, const std::string &ext) {
    namespace fs = std::filesystem;
    const fs::path p(table);
    const std::string stem = p.stem().string();
    std::string found;
    std::error_code error;
    fs::directory_iterator it(p.has_parent_path() ? p.parent_path() : fs::path("."), error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        const fs::path name = it->path().filename();
        if (folded(name.extension().string()) != ext || folded(name.stem().string()) != folded(stem)) continue;
        // The name spelt as the table's wins over one in other letters.
        if (found.empty() || name.stem().string() == stem) found = it->path().string();
    }
    return found;
}

namespace {} // namespace

memo_file::memo_file(const std::string &table_path, std::uint8_t version) {
    const bool foxpro = is_foxpro(version);
    path_ = file_beside(table_path, foxpro ? ".fpt" : ".dbt");
    if (path_.empty()) path_ = file_beside(table_path, foxpro ? ".dbt" : ".fpt");
    if (path_.empty()) return;
    file_ = std::make_unique<table_file>(path_);
    if (!file_->is_open()) return;
    std::uint8_t head[32] = {};
    file_->read_at(0, head);
    if (path_.size() >= 4 && std::tolower(static_cast<unsigned char>(path_[path_.size() - 3])) == 'f') {
        kind_ = kind::foxpro;
        block_size_ = big_endian({head + foxpro_block_size_at, 2});
    } else if (version == version_memo_dbase4) {
        kind_ = kind::dbase4;
        block_size_ = byte_span(head, sizeof head).u16(dbase4_block_size_at);
        if (block_size_ < 64 || block_size_ % 64 != 0) block_size_ = dbase3_block_size;
    } else {
        kind_ = kind::dbase3;
        block_size_ = dbase3_block_size;
    }
}

std::optional<std::string> memo_file::text(std::span<const std::uint8_t> reference) const {
    std::uint64_t block = 0;
    if (reference.size() == binary_reference_length) {
        block = byte_span(reference.data(), reference.size()).u32(0);
    } else {
        bool digits = false;
        for (const std::uint8_t c : reference) {
            if (c == ' ' || c == 0) {
                if (digits) break; // blanks after the number end it
                continue;
            }
            if (c < '0' || c > '9') return std::nullopt;
            digits = true;
            block = block * 10 + (c - '0');
            if (block > 0xFFFFFFFFu) return std::nullopt;
        }
    }
    if (block == 0) return std::string();
    if (!open() || block_size_ == 0) return std::nullopt;
    const std::uint64_t at = block * block_size_;
    if (at >= file_->size()) return std::nullopt;
    switch (kind_) {
    case kind::dbase3: return dbase3_text(at);
    case kind::dbase4: return dbase4_text(at);
    case kind::foxpro: return foxpro_text(at);
    }
    return std::nullopt;
}

std::optional<std::string> memo_file::dbase3_text(std::uint64_t at) const {
    std::string out;
    std::vector<std::uint8_t> chunk(dbase3_block_size);
    while (out.size() < longest_text) {
        const auto got = file_->read_at(at + out.size(), chunk);
        if (!got) return std::nullopt;
        for (std::size_t i = 0; i < *got; ++i) {
            if (chunk[i] == dbase3_end_mark) return out;
            out += static_cast<char>(chunk[i]);
        }
        // A text cut off by the end of the file is what the file holds.
        if (*got < chunk.size()) return out;
    }
    return std::nullopt;
}

std::optional<std::string> memo_file::dbase4_text(std::uint64_t at) const {
    std::uint8_t head[dbase4_block_header];
    if (file_->read_at(at, head) != sizeof head) return std::nullopt;
    for (std::size_t i = 0; i < sizeof dbase4_block_mark; ++i)
        if (head[i] != dbase4_block_mark[i]) return dbase3_text(at); // written the dBASE III way
    const std::uint32_t length = byte_span(head, sizeof head).u32(4);
    if (length < dbase4_block_header || length - dbase4_block_header > longest_text) return std::nullopt;
    std::string out(length - dbase4_block_header, '\0');
    const auto got =
        file_->read_at(at + dbase4_block_header, {reinterpret_cast<std::uint8_t *>(out.data()), out.size()});
    if (got != out.size()) return std::nullopt;
    return out;
}

std::optional<std::string> memo_file::foxpro_text(std::uint64_t at) const {
    std::uint8_t head[foxpro_block_header];
    if (file_->read_at(at, head) != sizeof head) return std::nullopt;
    const std::uint32_t length = big_endian({head + 4, 4});
    if (length > longest_text) return std::nullopt;
    std::string out(length, '\0');
    const auto got =
        file_->read_at(at + foxpro_block_header, {reinterpret_cast<std::uint8_t *>(out.data()), out.size()});
    if (got != out.size()) return std::nullopt;
    return out;
}

} // namespace torvel::cli
