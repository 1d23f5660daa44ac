// Values of fields: the field's bytes copied out, trailing blanks cut, and
// by the type a number converted from the text or the memo placeholder put
// in its place.
//
// Point reads are short copies of a few to 255 bytes, of fields asked for
// at random: they are moved a word at a time, each word masked so that the
// bytes from the trimmed length on come out as NULs, and the blanks are
// found a word at a time. A general memcpy, a byte loop for the blanks and
// a second pass for the NULs mispredict their exits on nearly every read.
#include <bit>
#include <cstring>

#include "dbf/dbf.h"
#include "dbf/number.h"

namespace torvel {
namespace {

using word = std::uint64_t;
constexpr std::size_t word_size = sizeof(word);
constexpr unsigned bits_per_byte = 8;
constexpr word blank_word = 0x2020202020202020u;
constexpr bool little_endian = std::endian::native == std::endian::little;

word load(const void *at) {
    word w;
    std::memcpy(&w, at, word_size);
    return w;
}

void store(void *at, word w) { std::memcpy(at, &w, word_size); }

// The word with its first k bytes in memory order kept (0 <= k <= 8).
constexpr std::array<word, word_size + 1> first_bytes = [] {
    std::array<word, word_size + 1> masks{};
    for (std::size_t k = 1; k <= word_size; ++k) {
        const word all = ~word{0};
        const unsigned dropped = static_cast<unsigned>(bits_per_byte * (word_size - k));
        masks[k] = little_endian ? all >> dropped : all << dropped;
    }
    return masks;
}();

// The length of bytes[0, n) without its trailing blanks.
std::size_t trimmed_length(const std::uint8_t *b, std::size_t n) {
    for (; n >= word_size; n -= word_size) {
        // A byte of x is 0 exactly where the word holds a blank; the zero
        // bytes at its end in memory order are the trailing blanks.
        const word x = load(b + n - word_size) ^ blank_word;
        if (x != 0) {
            const int blank_bits = little_endian ? std::countl_zero(x) : std::countr_zero(x);
            return n - static_cast<std::size_t>(blank_bits) / bits_per_byte;
        }
    }
    while (n > 0 && b[n - 1] == blank) --n;
    return n;
}

// text[0, n) := source[0, n) with the bytes from kept on made NULs. Words
// overlap at the end rather than a byte loop taking the rest.
void copy_kept(char *text, const std::uint8_t *source, std::size_t n, std::size_t kept) {
    const auto mask_from = [kept](std::size_t at) {
        return first_bytes[kept <= at ? 0 : kept - at >= word_size ? word_size : kept - at];
    };
    if (n >= word_size) {
        for (std::size_t at = 0; at < n - word_size; at += word_size)
            store(text + at, load(source + at) & mask_from(at));
        const std::size_t last = n - word_size;
        store(text + last, load(source + last) & mask_from(last));
        return;
    }
    for (std::size_t i = 0; i < n; ++i) text[i] = i < kept ? static_cast<char>(source[i]) : '\0';
}

} // namespace

std::int16_t dbf_trim(char *text, std::uint8_t length) {
    const std::size_t end = trimmed_length(reinterpret_cast<const std::uint8_t *>(text), length);
    std::memset(text + end, 0, length - end);
    return static_cast<std::int16_t>(end);
}

std::int16_t dbf_get_value(char *type_out, double *number_out, char *text,
                           const std::uint8_t *source, char field_type, std::uint8_t field_length) {
    // The text is the source with its trailing blanks made NULs. It is
    // measured and converted from the source: read back from text, the
    // bytes just stored there would wait for the stores.
    const std::size_t length = trimmed_length(source, field_length);
    copy_kept(text, source, field_length, length);
    text[field_length] = '\0';
    *type_out = value_text;
    if (dbf_is_numeric(field_type)) {
        *number_out = dbf_text_to_number({reinterpret_cast<const char *>(source), length});
        *type_out = value_both;
    }
    // The block reference of a memo field never comes out.
    if (field_type == type_memo && length > 0 && source[0] != '\0') {
        std::memcpy(text, memo_text, sizeof memo_text);
        return memo_text_length;
    }
    return static_cast<std::int16_t>(length);
}

} // namespace torvel
