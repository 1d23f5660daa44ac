// Plain numbers: the search number's spelling in a field's layout, and the
// screen one byte at a time (the vector one is inline in the header).
#include "dbf/plain_number.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "dbf/number.h"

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
    for (unsigned i = 0; i < plain_window; ++i) {
        auto bytes_of = [i](std::uint32_t mask) { return static_cast<std::uint8_t>(mask >> i & 1 ? 0xFF : 0); };
        key.field_bytes[i] = bytes_of(key.field_mask);
        key.int_bytes[i] = bytes_of(key.int_mask);
        key.point_bytes[i] = bytes_of(key.point_mask);
        key.fraction_bytes[i] = bytes_of(key.fraction_mask);
    }
    key.first_byte[0] = 0xFF;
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

bool dbf_plain_may_equal_bytes(const dbf_plain_key &key, const std::uint8_t *window) {
    std::uint32_t blank = 0, minus = 0, point = 0, digit = 0, padded_equal = 0;
    for (unsigned i = 0; i < plain_window; ++i) {
        const std::uint8_t b = window[i];
        const std::uint32_t bit = 1u << i;
        if (b == ' ') blank |= bit;
        if (b == '-') minus |= bit;
        if (b == '.') point |= bit;
        if (b >= '0' && b <= '9') digit |= bit;
        if (std::max<std::uint8_t>(b, '0') == key.zero_padded[i]) padded_equal |= bit;
    }
    const std::uint32_t lead = (blank | minus) & key.int_mask;
    minus &= key.int_mask;
    const std::uint32_t in_place =
        ((lead | digit) & key.int_mask) | (point & key.point_mask) | (digit & key.fraction_mask);
    const bool plain = in_place == key.field_mask && (lead & (lead + 1)) == 0 && // the blanks and the '-' come first
                       (minus & ~((lead + 1) >> 1)) == 0; // the '-' last among them
    if (!plain) return (blank & key.field_mask) != key.field_mask || key.zero;
    if (!key.spelled || (padded_equal & key.field_mask) != key.field_mask) return false;
    return key.zero || (minus != 0) == key.negative;
}

} // namespace torvel
