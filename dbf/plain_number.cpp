// Plain numbers: the search number's spelling in a field's layout, and the
// byte classes of a field, sixteen bytes at once where the processor has
// SSE2 and one byte at a time elsewhere.
#include "dbf/plain_number.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "dbf/number.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define TORVEL_PLAIN_SSE2 1
#endif

namespace torvel {
namespace {

// Decimals with at most this many significant digits never round to the
// same double (DBL_DIG).
constexpr unsigned max_distinct_digits = 15;
constexpr double below_distinct = 1e15; // 10^max_distinct_digits

constexpr std::uint64_t power_of_ten(unsigned n) {
    std::uint64_t p = 1;
    while (n-- > 0) p *= 10;
    return p;
}

// Writes the digits of value into the digit bytes of the layout, from the
// last byte backwards, skipping the point; false when they do not fit.
bool put_digits(std::uint64_t value, dbf_plain_key &key, unsigned length) {
    for (unsigned i = length; i-- > 0;) {
        if (key.point_mask >> i & 1) continue;
        key.zero_padded[i] = static_cast<std::uint8_t>('0' + value % 10);
        value /= 10;
    }
    return value == 0;
}

// The number that the layout's spelling in key.zero_padded reads as.
double spelled_number(const dbf_plain_key &key, unsigned length) {
    char text[plain_window + 1];
    std::size_t n = 0;
    if (key.negative) text[n++] = '-';
    for (unsigned i = 0; i < length; ++i)
        text[n++] = key.point_mask >> i & 1 ? '.' : static_cast<char>(key.zero_padded[i]);
    return dbf_text_to_number({text, n});
}

} // namespace

dbf_plain_key dbf_plain_key_of(std::uint8_t field_length, std::uint8_t decimals, double number) {
    dbf_plain_key key;
    const unsigned length = field_length;
    if (length == 0 || length > plain_window || decimals >= length) return key;
    const unsigned point = decimals > 0 ? length - decimals - 1 : length;
    if (point + decimals > max_distinct_digits) return key;

    key.usable = true;
    key.field_mask = (1u << length) - 1;
    key.int_mask = (1u << point) - 1;
    if (decimals > 0) {
        key.point_mask = 1u << point;
        key.fraction_mask = key.field_mask & ~((key.point_mask << 1) - 1);
    }
    key.negative = number < 0;
    key.zero = number == 0;
    key.zero_padded.fill('0');

    // A plain field reads as +-Z / 10^d rounded once; Z < 10^15, so the
    // scaled number lies within a quarter of Z and rounds to it. The
    // neighbours are tried as well, and each spelling is read back, so
    // that only a spelling that truly reads as the number is kept.
    const double scaled = std::fabs(number) * static_cast<double>(power_of_ten(decimals));
    if (!(scaled < below_distinct)) return key; // NaN, infinities, more digits than any plain field has
    const auto nearest = static_cast<std::uint64_t>(std::llround(scaled));
    for (const std::uint64_t z : {nearest, nearest + 1, nearest - 1}) {
        if (z > nearest + 1) continue; // nearest - 1 below 0
        if (put_digits(z, key, length) && spelled_number(key, length) == number) {
            key.spelled = true;
            return key;
        }
    }
    key.zero_padded.fill('0');
    return key;
}

dbf_plain_classes dbf_plain_classify_bytes(const std::uint8_t *window, const dbf_plain_key &key) {
    dbf_plain_classes c;
    for (unsigned i = 0; i < plain_window; ++i) {
        const std::uint8_t b = window[i];
        const std::uint32_t bit = 1u << i;
        if (b == ' ') c.blank |= bit;
        if (b == '-') c.minus |= bit;
        if (b == '.') c.point |= bit;
        if (b >= '0' && b <= '9') c.digit |= bit;
        if (std::max<std::uint8_t>(b, '0') == key.zero_padded[i]) c.padded_equal |= bit;
    }
    return c;
}

#ifdef TORVEL_PLAIN_SSE2
dbf_plain_classes dbf_plain_classify(const std::uint8_t *window, const dbf_plain_key &key) {
    const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i *>(window));
    const __m128i zero_digit = _mm_set1_epi8('0');
    auto mask = [](__m128i v) { return static_cast<std::uint32_t>(_mm_movemask_epi8(v)); };
    // A digit is a byte whose distance above '0' is at most 9, unsigned.
    const __m128i above = _mm_sub_epi8(t, zero_digit);
    const __m128i padded = _mm_loadu_si128(reinterpret_cast<const __m128i *>(key.zero_padded.data()));
    dbf_plain_classes c;
    c.blank = mask(_mm_cmpeq_epi8(t, _mm_set1_epi8(' ')));
    c.minus = mask(_mm_cmpeq_epi8(t, _mm_set1_epi8('-')));
    c.point = mask(_mm_cmpeq_epi8(t, _mm_set1_epi8('.')));
    c.digit = mask(_mm_cmpeq_epi8(_mm_min_epu8(above, _mm_set1_epi8(9)), above));
    c.padded_equal = mask(_mm_cmpeq_epi8(_mm_max_epu8(t, zero_digit), padded));
    return c;
}
#else
dbf_plain_classes dbf_plain_classify(const std::uint8_t *window, const dbf_plain_key &key) {
    return dbf_plain_classify_bytes(window, key);
}
#endif

} // namespace torvel
