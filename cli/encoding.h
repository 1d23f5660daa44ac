// The table's code page: chosen from --encoding, a .cpg file beside the
// table or its language driver byte, and converted with iconv.
#pragma once

#include <iconv.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace torvel::cli {

// --encoding raw: the stored bytes pass through unchanged.
inline constexpr const char *raw_encoding = "raw";
// What a table whose code page is known from nowhere is read as: each text
// that is well-formed UTF-8 as UTF-8, any other as CP1252 (which holds
// ISO 8859-1's letters); a search value passes as given.
inline constexpr const char *fallback_encoding = "UTF-8, else CP1252";

// The code page a table's text is read in, and where that was learnt.
struct encoding_choice {
    std::string name; // an iconv name, raw_encoding or fallback_encoding
    std::string source; // "--encoding", the .cpg file's name, "language driver 0x57", "fallback"
};

// From option when given, else the .cpg file beside table (same name, any
// letter case), else the language driver byte, else the fallback. A .cpg
// file naming a code page iconv does not know is passed over.
encoding_choice choose_encoding(const std::string &table, std::uint8_t language_driver, const std::string &option);

// The iconv name of a language driver byte, for the common ones; null for
// the others.
const char *language_driver_encoding(std::uint8_t id);

// Converts between a table's code page and UTF-8. Without a code page name,
// or with raw_encoding, it changes nothing: bytes pass through as stored.
class code_page {
public:
    // Throws usage_error when iconv knows no code page of that name.
    explicit code_page(const std::string &name);

    bool converts() const { return to_utf8_.open(); }
    const std::string &name() const { return name_; }

    // The table's bytes as UTF-8. A byte sequence that the code page does
    // not define becomes U+FFFD, the replacement character.
    std::string to_utf8(std::string_view stored);

    // UTF-8 text as the table would store it; nothing when the text is not
    // UTF-8 or holds a character the code page lacks.
    std::optional<std::string> from_utf8(std::string_view text);

private:
    // One iconv conversion descriptor, closed with its owner; none for an
    // empty code page name.
    class converter {
    public:
        converter(const std::string &to, const std::string &from)
            : handle_(to.empty() || from.empty() ? closed() : iconv_open(to.c_str(), from.c_str())) {}
        ~converter() {
            if (open()) iconv_close(handle_);
        }
        converter(const converter &) = delete;
        converter &operator=(const converter &) = delete;
        bool open() const { return handle_ != closed(); }
        iconv_t get() const { return handle_; }

    private:
        static iconv_t closed() { return reinterpret_cast<iconv_t>(-1); }
        iconv_t handle_ = closed();
    };

    std::string name_;
    bool fallback_ = false;
    converter to_utf8_;
    converter from_utf8_;
};

} // namespace torvel::cli
