// Plain numbers: the screen that lets a numeric scan convert only the
// records whose field could equal the search number.
//
// A field of length L with d decimals is plain when its bytes are blanks,
// then at most one '-', then digits, right-aligned so that (for d > 0) the
// point sits at L - d - 1 with d digits after it: the layout that writers
// give an N(L, d) field. Its value is exactly +-Z / 10^d, Z being its
// digits with the blanks and the '-' read as zeros, and the number read
// from it is that decimal rounded once. With at most 15 digit positions,
// two different decimals of that form never round to the same double, so a
// plain field equals the search number only when its zero-padded digits
// equal those of the number's own spelling in that layout (and its sign
// agrees, unless the number is zero). Leading zeros are plain too. A field
// that is not plain (an exponent, a tab, a NUL, text after the number,
// another layout, a longer field) says nothing and is converted as before.
#pragma once

#include <array>
#include <cstdint>

namespace torvel {

// The bytes of a field that the screen reads at once; a field longer than
// this is never screened.
inline constexpr std::size_t plain_window = 16;

// What the screen knows of the search number in one field layout. Bit i of
// a mask stands for byte i of the field.
struct dbf_plain_key {
    bool usable = false;  // the layout admits the screen
    bool spelled = false; // some plain field equals the number
    bool negative = false;
    bool zero = false;            // the number is 0 or -0
    std::uint32_t field_mask = 0; // bytes [0, L)
    std::uint32_t int_mask = 0;   // the bytes before the point (all of them when d = 0)
    std::uint32_t point_mask = 0; // the point's byte, or 0 when d = 0
    std::uint32_t fraction_mask = 0;
    // The number's digits, zero-padded over the integer bytes, '0' at the
    // point, its d decimals after it; what a plain field's bytes become when
    // each byte below '0' is raised to '0'.
    std::array<std::uint8_t, plain_window> zero_padded{};
};

// The key of the number for a field of this length and decimal count.
dbf_plain_key dbf_plain_key_of(std::uint8_t field_length, std::uint8_t decimals, double number);

// The byte classes of a window of plain_window bytes, one bit per byte.
struct dbf_plain_classes {
    std::uint32_t blank = 0, minus = 0, point = 0, digit = 0;
    std::uint32_t padded_equal = 0; // byte raised to '0' equals zero_padded's
};
dbf_plain_classes dbf_plain_classify(const std::uint8_t *window, const dbf_plain_key &key);
// The same, one byte at a time: the reference for the vector version and
// the version for hosts without one.
dbf_plain_classes dbf_plain_classify_bytes(const std::uint8_t *window, const dbf_plain_key &key);

// False only when the field whose first plain_window bytes were
// classified certainly does not read as the key's number; bytes past the
// field play no part. The key must be usable.
inline bool dbf_plain_may_equal(const dbf_plain_key &key, const dbf_plain_classes &c) {
    if ((c.blank & key.field_mask) == key.field_mask) return key.zero; // reads as 0
    const std::uint32_t tail = key.point_mask | key.fraction_mask;
    const std::uint32_t lead = (c.blank | c.minus) & key.int_mask;
    const std::uint32_t minus = c.minus & key.int_mask;
    const bool plain = ((c.digit & key.fraction_mask) | (c.point & key.point_mask)) == tail &&
                       ((lead | c.digit) & key.int_mask) == key.int_mask &&
                       (lead & (lead + 1)) == 0 &&          // the blanks and the '-' come first
                       (minus & ~((lead + 1) >> 1)) == 0;   // the '-' last among them
    if (!plain) return true;
    if (!key.spelled || (c.padded_equal & key.field_mask) != key.field_mask) return false;
    return key.zero || (minus != 0) == key.negative;
}

} // namespace torvel
