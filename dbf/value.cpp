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

// The number of blank bytes at the end, in memory order, of a word whose
// bytes are 0 exactly where it held blanks; 8 for 0.
std::size_t trailing_blanks(word x) {
    const int bits = little_endian ? std::countl_zero(x) : std::countr_zero(x);
    return static_cast<std::size_t>(bits) / bits_per_byte;
}

// The length of bytes[0, n) without its trailing blanks.
std::size_t trimmed_length(const std::uint8_t *b, std::size_t n) {
    if (n < word_size) {
        while (n > 0 && b[n - 1] == blank) --n;
        return n;
    }
    const std::size_t head = n % word_size; // bytes before the last whole words
    for (; n > head; n -= word_size) {
        const word x = load(b + n - word_size) ^ blank_word;
        if (x != 0) return n - trailing_blanks(x);
    }
    // The first word, of which the head bytes are still unread: the others
    // are blanks, and are taken for blanks here.
    const word x = (load(b) ^ blank_word) & first_bytes[head];
    return word_size - trailing_blanks(x);
}

// text[0, n) := source[0, n) with the bytes from kept on made NULs. Words
// overlap at the end rather than a byte loop taking the rest; up to 32
// bytes take four stores at positions clamped into the field, whatever
// its length, so that no branch depends on it.
void copy_kept(char *text, const std::uint8_t *source, std::size_t n, std::size_t kept) {
    const auto put = [text, source, kept](std::size_t at) {
        const std::size_t k = kept <= at ? 0 : kept - at >= word_size ? word_size : kept - at;
        store(text + at, load(source + at) & first_bytes[k]);
    };
    constexpr std::size_t short_field = 4 * word_size;
    if (n >= word_size && n <= short_field) {
        const std::size_t last = n - word_size;
        put(0);
        put(last < word_size ? last : word_size);
        put(last < 2 * word_size ? last : 2 * word_size);
        put(last);
        return;
    }
    if (n > short_field) {
        for (std::size_t at = 0; at < n - word_size; at += word_size) put(at);
        put(n - word_size);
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

std::int16_t dbf_get_value(char *type_out, double *number_out, char *text, const std::uint8_t *source, char field_type,
                           std::uint8_t field_length) {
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
