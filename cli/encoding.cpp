// Code page conversion with glibc's iconv. Each conversion starts from the
// converter's initial state, so that no shift state leaks from one value
// into the next.
#include "cli/encoding.h"

#include <cerrno>

#include "cli/command.h"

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

} // namespace

code_page::code_page(const std::string &name)
    : name_(name), to_utf8_(name.empty() ? "" : "UTF-8", name), from_utf8_(name, "UTF-8") {
    if (!name.empty() && (!to_utf8_.open() || !from_utf8_.open()))
        throw usage_error("unknown encoding '" + name + "' (iconv --list shows the known ones)");
}

std::string code_page::to_utf8(std::string_view stored) {
    if (!converts()) return std::string(stored);
    std::string out;
    convert(to_utf8_.get(), stored, on_invalid::replace, out);
    return out;
}

std::optional<std::string> code_page::from_utf8(std::string_view text) {
    if (!converts()) return std::string(text);
    std::string out;
    if (!convert(from_utf8_.get(), text, on_invalid::fail, out)) return std::nullopt;
    return out;
}

} // namespace torvel::cli
