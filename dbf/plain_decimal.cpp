// Plain decimals read without a branch per byte: the number scan of
// DBFSELECT converts one field per live record, and right-aligned numbers
// ("   -123.45") are what numeric fields nearly always hold. A field of up
// to 16 bytes is taken as two little-endian words (blanks after its end);
// its blanks, digits and point are found on all bytes at once, the shape is
// checked on those bit masks, the point is squeezed out and the digits are
// converted eight at a time. Anything not of that shape is left to
// dbf_text_to_number.
//
// The result is exact: at most 15 digits make a mantissa below 2^53, and
// one IEEE division by an exact power of ten rounds it correctly, as the
// full rule does.
#include <bit>
#include <cfloat>
#include <cstring>

#include "dbf/scan.h"

namespace torvel {
namespace {

static_assert(FLT_EVAL_METHOD == 0, "double arithmetic must not use extended precision");

constexpr std::size_t window_bytes = 16;
constexpr int max_digits = 15;
constexpr double powers_of_ten[max_digits + 1] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                  1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

using u64 = std::uint64_t;

constexpr u64 each_byte(std::uint8_t b) { return 0x0101010101010101ull * b; }
constexpr u64 low7 = each_byte(0x7F);
constexpr u64 blanks = each_byte(static_cast<std::uint8_t>(blank));
constexpr u64 zeros = each_byte('0');

// 0x80 in every byte of w that is zero, 0 in the others (exact: no carry
// crosses a byte).
constexpr u64 zero_bytes(u64 w) { return ~(((w & low7) + low7) | w | low7); }

// 0x80 in every byte of w that is an ASCII digit.
constexpr u64 digit_bytes(u64 w) {
    const u64 high_nibble_3 = zero_bytes((w & each_byte(0xF0)) ^ each_byte(0x30));
    // A low nibble of 10 to 15 plus 6 reaches bit 4.
    const u64 low_nibble_over_9 = (((w & each_byte(0x0F)) + each_byte(0x06)) & each_byte(0x10)) << 3;
    return high_nibble_3 & ~low_nibble_over_9;
}

// Bit i set for every byte i of the two words (lo: bytes 0 to 7) marked
// with 0x80.
constexpr unsigned byte_mask(u64 lo, u64 hi) {
    constexpr u64 gather = 0x0102040810204080ull;
    return static_cast<unsigned>(((lo >> 7) * gather) >> 56 | (((hi >> 7) * gather) >> 56) << 8);
}

// Eight bytes as a little-endian word, whatever the machine's byte order.
u64 load_word(const std::uint8_t *bytes) {
    u64 w = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&w, bytes, sizeof w);
    } else {
        for (int i = 7; i >= 0; --i) w = w << 8 | bytes[i];
    }
    return w;
}

// Bytes 0 to n - 1 of a word set, n from 0 to 8.
constexpr u64 low_bytes(unsigned n) { return n >= 8 ? ~0ull : (1ull << (8 * n)) - 1; }

// Eight ASCII digits, the first in the lowest byte, as their number.
constexpr u64 eight_digits(u64 w) {
    w -= zeros;
    w = w * 10 + (w >> 8);
    return (((w & 0x000000FF000000FFull) * 0x000F424000000064ull) +
            (((w >> 16) & 0x000000FF000000FFull) * 0x0000271000000001ull)) >> 32;
}

} // namespace

bool dbf_read_plain_decimal(std::span<const std::uint8_t> field, std::size_t readable, double &value) {
    const std::size_t length = field.size();
    if (length > window_bytes) return false;
    u64 lo, hi;
    if (readable >= window_bytes) {
        // Straight from the image; the bytes after the field become blanks.
        const auto n = static_cast<unsigned>(length);
        const u64 keep_lo = low_bytes(n), keep_hi = n > 8 ? low_bytes(n - 8) : 0;
        lo = (load_word(field.data()) & keep_lo) | (blanks & ~keep_lo);
        hi = (load_word(field.data() + 8) & keep_hi) | (blanks & ~keep_hi);
    } else {
        std::uint8_t bytes[window_bytes];
        std::memset(bytes, blank, sizeof bytes);
        std::memcpy(bytes, field.data(), length);
        lo = load_word(bytes);
        hi = load_word(bytes + 8);
    }

    const unsigned filled = ~byte_mask(zero_bytes(lo ^ blanks), zero_bytes(hi ^ blanks)) & 0xFFFF;
    if (filled == 0) {
        value = 0.0; // all blank: no number
        return true;
    }
    const auto first = static_cast<unsigned>(std::countr_zero(filled));
    const auto last = static_cast<unsigned>(std::bit_width(filled)) - 1;
    // The text between the blanks, with no blank inside it.
    if (filled != (2u << last) - (1u << first)) return false;

    const std::uint8_t lead = field[first];
    const bool negative = lead == '-';
    const unsigned body = filled & ~(static_cast<unsigned>(negative || lead == '+') << first);
    const unsigned digits = byte_mask(digit_bytes(lo), digit_bytes(hi)) & body;
    const unsigned point = body & ~digits;
    // Besides the digits, at most one byte, and that a point.
    if (digits == 0 || (point & (point - 1)) != 0) return false;
    unsigned end = last + 1;
    unsigned decimals = 0;
    if (point != 0) {
        const auto at = static_cast<unsigned>(std::countr_zero(point));
        if (field[at] != '.') return false;
        // Squeeze the point out: the bytes above it move down one.
        const u64 below_lo = low_bytes(at), below_hi = at > 8 ? low_bytes(at - 8) : 0;
        const u64 down_lo = lo >> 8 | hi << 56, down_hi = hi >> 8;
        lo = (lo & below_lo) | (down_lo & ~below_lo);
        hi = (hi & below_hi) | (down_hi & ~below_hi);
        decimals = last - at;
        --end;
    }
    const auto count = static_cast<unsigned>(std::popcount(digits));
    if (count > max_digits) return false;

    // The digits moved up to end at byte 15, with zeros in front of them.
    const unsigned up = static_cast<unsigned>(window_bytes) - end;
    if (up >= 8) {
        hi = lo << (8 * (up - 8));
        lo = 0;
    } else if (up > 0) {
        hi = hi << (8 * up) | lo >> (64 - 8 * up);
        lo <<= 8 * up;
    }
    const unsigned lead_zeros = static_cast<unsigned>(window_bytes) - count;
    const u64 zero_lo = low_bytes(lead_zeros), zero_hi = lead_zeros > 8 ? low_bytes(lead_zeros - 8) : 0;
    lo = (zeros & zero_lo) | (lo & ~zero_lo);
    hi = (zeros & zero_hi) | (hi & ~zero_hi);
    const u64 mantissa = eight_digits(lo) * 100000000 + eight_digits(hi);

    const double magnitude = static_cast<double>(mantissa) / powers_of_ten[decimals];
    value = negative ? -magnitude : magnitude;
    return true;
}

} // namespace torvel
