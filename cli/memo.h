// Memo files: the text a memo field's block reference points to, read from
// the file beside the table. dBASE III and IV keep it in a .dbt file,
// FoxPro in an .fpt file, found by the table's name with either extension
// in any letter case. Reads are positioned and bounded by the file's size:
// a damaged reference gives nothing, never a read outside the file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "cli/table_file.h"

namespace torvel::cli {

// The file beside the table (same directory) with the table's name and
// the extension ext (".dbt"), both in any letter case, the spelling of the
// table's name preferred; "" when there is none.
std::string file_beside(const std::string &table, const std::string &ext);

class memo_file {
public:
    // The memo file of the table at table_path whose version byte is given;
    // none found is a memo file that is not open().
    memo_file(const std::string &table_path, std::uint8_t version);

    bool open() const { return file_ && file_->is_open(); }
    const std::string &path() const { return path_; }

    // The text the field's stored bytes refer to: "" for a blank reference,
    // nothing when the reference or the block it names is damaged.
    std::optional<std::string> text(std::span<const std::uint8_t> reference) const;

private:
    enum class kind { dbase3, dbase4, foxpro };

    std::optional<std::string> dbase3_text(std::uint64_t at) const;
    std::optional<std::string> dbase4_text(std::uint64_t at) const;
    std::optional<std::string> foxpro_text(std::uint64_t at) const;

    std::string path_;
    std::unique_ptr<table_file> file_;
    kind kind_ = kind::dbase3;
    std::uint32_t block_size_ = 512;
};

} // namespace torvel::cli
