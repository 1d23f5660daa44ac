// Values of fields: the field's bytes copied out, trailing blanks cut, and
// by the type a number converted from the text or the memo placeholder put
// in its place.
//
// Point reads are short copies of a few to 255 bytes: they are moved in
// overlapping words and the blanks are found a word at a time, since a
// general memcpy and a byte loop cost more than the rest of the read.
#include <cstring>

#include "dbf/dbf.h"
#include "dbf/number.h"

namespace torvel {
namespace {

using word = std::uint64_t;
constexpr std::size_t word_size = sizeof(word);
constexpr word blank_word = 0x2020202020202020u;

// Copies n bytes from source to text, never writing past text[n - 1].
void copy_bytes(char *text, const std::uint8_t *source, std::size_t n) {
    if (n >= 2 * word_size) {
        std::size_t i = 0;
        for (; i + 2 * word_size <= n; i += 2 * word_size) std::memcpy(text + i, source + i, 2 * word_size);
        if (i < n) std::memcpy(text + n - 2 * word_size, source + n - 2 * word_size, 2 * word_size);
    } else if (n >= word_size) {
        std::memcpy(text, source, word_size);
        std::memcpy(text + n - word_size, source + n - word_size, word_size);
    } else if (n >= 4) {
        std::memcpy(text, source, 4);
        std::memcpy(text + n - 4, source + n - 4, 4);
    } else if (n > 0) {
        text[0] = static_cast<char>(source[0]);
        text[n / 2] = static_cast<char>(source[n / 2]);
        text[n - 1] = static_cast<char>(source[n - 1]);
    }
}

// Stores n NULs at text, in the same way.
void zero_bytes(char *text, std::size_t n) {
    constexpr std::uint8_t zeros[2 * word_size] = {};
    if (n >= 2 * word_size) {
        std::size_t i = 0;
        for (; i + 2 * word_size <= n; i += 2 * word_size) std::memcpy(text + i, zeros, 2 * word_size);
        if (i < n) std::memcpy(text + n - 2 * word_size, zeros, 2 * word_size);
    } else {
        copy_bytes(text, zeros, n);
    }
}

// The length of bytes[0, n) without its trailing blanks.
std::size_t trimmed_length(const void *bytes, std::size_t n) {
    const auto *b = static_cast<const std::uint8_t *>(bytes);
    for (; n >= word_size; n -= word_size) {
        word w;
        std::memcpy(&w, b + n - word_size, word_size);
        if (w != blank_word) break;
    }
    while (n > 0 && b[n - 1] == blank) --n;
    return n;
}

} // namespace

std::int16_t dbf_trim(char *text, std::uint8_t length) {
    const std::size_t end = trimmed_length(text, length);
    zero_bytes(text + end, length - end);
    return static_cast<std::int16_t>(end);
}

std::int16_t dbf_get_value(char *type_out, double *number_out, char *text,
                           const std::uint8_t *source, char field_type, std::uint8_t field_length) {
    // The text is the source with its trailing blanks made NULs. It is
    // measured and converted from the source: read back from text, the
    // bytes just stored there would wait for the stores.
    const std::size_t length = trimmed_length(source, field_length);
    copy_bytes(text, source, length);
    zero_bytes(text + length, field_length + std::size_t{1} - length);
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
