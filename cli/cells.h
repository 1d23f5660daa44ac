// One field of one record as dump and project show it, read from the
// field's own bytes (its position, not its name, finds them):
//   character (C, and G, P) the text up to its first NUL, trailing blanks
//                   cut, in UTF-8;
//   numeric (N, F)  the number's text without the padding (blanks, NULs);
//                   blank or the overflow marker (all '*') is null;
//   date (D)        YYYY-MM-DD; blank (or all zeros) is null; anything else
//                   its text;
//   logical (L)     true for T, t, Y, y, false for F, f, N, n, else null;
//   memo (M)        the text from the memo file; without one, or with
//                   --no-memo, the library's placeholder ("Memo" or "").
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace torvel::cli {

class code_page;
class memo_file;

enum class cell_kind : std::uint8_t { null, text, number, boolean };

struct cell_view {
    cell_kind kind = cell_kind::null;
    std::string_view text; // text: UTF-8; number, boolean: as stored, trimmed
    std::string_view json_number; // number: a JSON number literal
    bool truth = false; // boolean
};

class cell_reader {
public:
    // memo: the table's memo file, or null for the placeholder. A memo file
    // that is missing or damaged is reported once to standard error, with
    // table's name (already escaped for printing); readers that share
    // `warned` (on several threads) report it once between them.
    cell_reader(code_page &page, const memo_file *memo, bool memo_expected, std::string table_shown,
                std::atomic<bool> *warned = nullptr);

    // The cell of a field of type `type` holding bytes. The views stay
    // valid until the next call. json_number is filled only when asked.
    cell_view read(char type, std::span<const std::uint8_t> bytes, bool want_json = true);

    // The text as the library gives it: up to the first NUL, trailing
    // blanks cut (bytes as stored).
    static std::string_view library_text(std::span<const std::uint8_t> bytes);

private:
    cell_view memo_cell(std::span<const std::uint8_t> bytes);
    std::string_view to_utf8(std::string_view stored);
    void warn_memo(const std::string &why);

    code_page &page_;
    const memo_file *memo_;
    bool memo_expected_;
    std::atomic<bool> own_warned_{false};
    std::atomic<bool> *warned_;
    std::string table_shown_;
    std::string scratch_;
    std::string number_;
};

} // namespace torvel::cli
