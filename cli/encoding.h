// The --encoding option: a table's code page, converted with iconv.
#pragma once

#include <iconv.h>

#include <optional>
#include <string>
#include <string_view>

namespace torvel::cli {

// Converts between a table's code page and UTF-8. Without a code page name
// it changes nothing: bytes pass through as stored.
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
    converter to_utf8_;
    converter from_utf8_;
};

} // namespace torvel::cli
