// Code page conversion with glibc's iconv. Each conversion starts from the
// converter's initial state, so that no shift state leaks from one value
// into the next.
#include "cli/encoding.h"

#include <cerrno>
#include <cstdio>
#include <cctype>
#include <filesystem>

#include "cli/command.h"
#include "cli/json.h"
#include "cli/memo.h"
#include "cli/table_file.h"

namespace torvel::cli {
namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

enum class on_invalid { replace, fail };

// Runs the whole of input through converter; false when a sequence cannot
// be converted and the policy is to fail.
bool convert(iconv_t converter, std::string_view input, on_invalid policy, std::string &out) {
    constexpr auto failed = static_cast<std::size_t>(-1);
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    char *in = const_cast<char *>(input.data()); // iconv's signature; it only reads
    std::size_t in_left = input.size();
    char buffer[256];
    bool flushed = false;
    while (!flushed) {
        char *buffer_end = buffer;
        std::size_t buffer_left = sizeof buffer;
        std::size_t done;
        if (in_left != 0) {
            done = iconv(converter, &in, &in_left, &buffer_end, &buffer_left);
        } else {
            // A null input writes what ends a pending shift state.
            done = iconv(converter, nullptr, nullptr, &buffer_end, &buffer_left);
            flushed = done != failed;
        }
        out.append(buffer, buffer_end);
        if (done != failed || errno == E2BIG) continue;
        // EILSEQ: a sequence the source lacks; EINVAL: one cut off by the
        // end of the value. Either way one byte is given up.
        if (policy == on_invalid::fail || in_left == 0) return false;
        out += replacement_character;
        ++in;
        --in_left;
        iconv(converter, nullptr, nullptr, nullptr, nullptr);
    }
    return true;
}

bool is_utf8(std::string_view text) {
    while (!text.empty()) {
        const std::size_t n = utf8_sequence_length(text);
        if (n == 0) return false;
        text.remove_prefix(n);
    }
    return true;
}

// The name iconv takes for what a .cpg file says: "UTF-8", "65001",
// "ANSI 1252", "1252", "88591", or an iconv name as it is.
std::string cpg_encoding(std::string text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    std::size_t start = 0;
    while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
    text.erase(0, start);
    std::string upper;
    for (const char c : text) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper.rfind("ANSI ", 0) == 0) upper.erase(0, 5);
    const bool digits = !upper.empty() && upper.find_first_not_of("0123456789") == std::string::npos;
    if (upper == "UTF8" || upper == "UTF-8" || upper == "65001") return "UTF-8";
    if (digits && upper.rfind("8859", 0) == 0 && upper.size() > 4) return "ISO-8859-" + upper.substr(4);
    if (digits) return "CP" + upper;
    return text;
}

bool iconv_knows(const std::string &name) {
    const iconv_t c = iconv_open("UTF-8", name.c_str());
    if (c == reinterpret_cast<iconv_t>(-1)) return false;
    iconv_close(c);
    return true;
}

} // namespace

const char *language_driver_encoding(std::uint8_t id) {
    switch (id) {
    case 0x01:
    case 0x09:
    case 0x0B:
    case 0x0D:
    case 0x0F:
    case 0x11:
    case 0x15:
    case 0x18:
    case 0x19:
    case 0x1B: return "CP437";
    case 0x02:
    case 0x0A:
    case 0x0E:
    case 0x10:
    case 0x12:
    case 0x14:
    case 0x16:
    case 0x1A:
    case 0x1D:
    case 0x25:
    case 0x37: return "CP850";
    case 0x03:
    case 0x57:
    case 0x58:
    case 0x59: return "CP1252";
    case 0x04: return "MACINTOSH";
    case 0x08:
    case 0x17:
    case 0x66: return "CP865";
    case 0x13:
    case 0x7B: return "CP932";
    case 0x1C: return "CP863";
    case 0x1F:
    case 0x22:
    case 0x23:
    case 0x40:
    case 0x64:
    case 0x87: return "CP852";
    case 0x24: return "CP860";
    case 0x26:
    case 0x65: return "CP866";
    case 0x4D:
    case 0x7A: return "CP936";
    case 0x4E:
    case 0x79: return "CP949";
    case 0x4F:
    case 0x78: return "CP950";
    case 0x50:
    case 0x7C: return "CP874";
    case 0x67: return "CP861";
    case 0x6A:
    case 0x86: return "CP737";
    case 0x6B:
    case 0x88: return "CP857";
    case 0xC8: return "CP1250";
    case 0xC9: return "CP1251";
    case 0xCA: return "CP1254";
    case 0xCB: return "CP1253";
    case 0xCC: return "CP1257";
    default: return nullptr;
    }
}

encoding_choice choose_encoding(const std::string &table, std::uint8_t language_driver, const std::string &option) {
    if (!option.empty()) return {option, "--encoding"};
    if (const std::string cpg = file_beside(table, ".cpg"); !cpg.empty()) {
        // Opened as every file of a table is: a FIFO here must not block.
        const table_file file(cpg);
        std::uint8_t head[256];
        const std::size_t got = file.read_at(0, head).value_or(0);
        std::string line(reinterpret_cast<const char *>(head), got);
        line = line.substr(0, line.find_first_of("\r\n"));
        const std::string name = cpg_encoding(line);
        if (!name.empty() && iconv_knows(name)) return {name, std::filesystem::path(cpg).filename().string()};
    }
    if (const char *name = language_driver_encoding(language_driver)) {
        char source[32];
        std::snprintf(source, sizeof source, "language driver 0x%02X", language_driver);
        return {name, source};
    }
    return {fallback_encoding, "fallback"};
}

code_page::code_page(const std::string &requested)
    : name_(requested == raw_encoding ? "" : requested), fallback_(requested == fallback_encoding),
      to_utf8_(name_.empty() ? "" : "UTF-8", fallback_ ? "CP1252" : name_),
      from_utf8_(fallback_ ? "" : name_, "UTF-8") {
    if (!name_.empty() && !fallback_ && (!to_utf8_.open() || !from_utf8_.open()))
        throw usage_error("unknown encoding '" + requested + "' (iconv --list shows the known ones)");
    name_ = requested;
}

std::string code_page::to_utf8(std::string_view stored) {
    if (!converts() || (fallback_ && is_utf8(stored))) return std::string(stored);
    std::string out;
    convert(to_utf8_.get(), stored, on_invalid::replace, out);
    return out;
}

std::optional<std::string> code_page::from_utf8(std::string_view text) {
    if (!from_utf8_.open()) return std::string(text);
    std::string out;
    if (!convert(from_utf8_.get(), text, on_invalid::fail, out)) return std::nullopt;
    return out;
}

} // namespace torvel::cli
