// Text to number for the table queries. Numeric fields hold short decimals,
// right-aligned ("   -123.45"), so one pass scans the text and gathers its
// first 19 digits into an integer mantissa with a decimal exponent. When
// the mantissa and the power of ten are both exact in a double, one IEEE
// multiplication or division is the correctly rounded result (Clinger's
// fast path). Everything else (long mantissas, large exponents) goes to
// std::from_chars on the exact span scanned, which is correctly rounded and
// ignores the locale.
#include "dbf/number.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <system_error>

namespace torvel {
namespace {

// The fast path relies on each operation being rounded once, to double.
static_assert(FLT_EVAL_METHOD == 0, "double arithmetic must not use extended precision");

// 19 digits always fit in 64 bits; integers up to 2^53 are exact in a double.
constexpr std::ptrdiff_t max_mantissa_digits = 19;
constexpr std::uint64_t max_exact_mantissa = std::uint64_t{1} << 53;

// 10^22 is the largest power of ten that a double holds exactly.
constexpr int max_exact_power = 22;
constexpr double exact_powers[max_exact_power + 1] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                      1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                      1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
// Powers of ten up to the largest one below 2^53.
constexpr std::uint64_t integer_powers[] = {1u,
                                            10u,
                                            100u,
                                            1'000u,
                                            10'000u,
                                            100'000u,
                                            1'000'000u,
                                            10'000'000u,
                                            100'000'000u,
                                            1'000'000'000u,
                                            10'000'000'000u,
                                            100'000'000'000u,
                                            1'000'000'000'000u,
                                            10'000'000'000'000u,
                                            100'000'000'000'000u,
                                            1'000'000'000'000'000u};

// An explicit exponent is saturated here: far beyond any finite or nonzero
// double, and far from overflowing the 64-bit exponent sums.
constexpr std::int64_t exponent_cap = 1'000'000'000;

// The number at the start of a text. Unless truncated, its value is
// mantissa x 10^exponent; truncated means that the number has more digits
// than the mantissa could take (19, leading zeros included), and only the
// slow path reads it.
struct scanned_number {
    const char *first = nullptr; // first digit or point, after the sign
    const char *last = nullptr; // one past the number's last byte
    std::uint64_t mantissa = 0;
    std::int64_t exponent = 0;
    bool negative = false;
    bool found = false;
    bool truncated = false;
};

bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The digit's value, or a value above 9 for any other byte.
unsigned digit_of(char c) { return static_cast<unsigned>(static_cast<unsigned char>(c)) - '0'; }

// Appends the digits at p to mantissa while budget (the digits it may still
// take) lasts; gives the position after the last digit taken.
const char *take_digits(const char *p, const char *end, std::uint64_t &mantissa, std::ptrdiff_t &budget) {
    const char *const start = p;
    const char *const limit = p + std::min(budget, end - p);
    std::uint64_t m = mantissa;
    for (; p != limit; ++p) {
        const unsigned d = digit_of(*p);
        if (d > 9) break;
        m = m * 10 + d;
    }
    mantissa = m;
    budget -= p - start;
    return p;
}

const char *skip_digits(const char *p, const char *end) {
    while (p != end && digit_of(*p) <= 9) ++p;
    return p;
}

// Reads an exponent ('e' or 'E', an optional sign, at least one digit) at
// p into exponent; gives the position after it, or p when there is none.
const char *read_exponent(const char *p, const char *end, std::int64_t &exponent) {
    if (p == end || (*p != 'e' && *p != 'E')) return p;
    const char *q = p + 1;
    const bool negative = q != end && *q == '-';
    if (q != end && (*q == '+' || *q == '-')) ++q;
    if (q == end || digit_of(*q) > 9) return p;
    std::int64_t e = 0;
    for (; q != end && digit_of(*q) <= 9; ++q)
        if (e < exponent_cap) e = e * 10 + digit_of(*q);
    exponent = negative ? -e : e;
    return q;
}

scanned_number scan(std::string_view text) {
    scanned_number n;
    const char *p = text.data();
    const char *const end = p + text.size();
    while (p != end && is_space(static_cast<unsigned char>(*p))) ++p;
    if (p != end && (*p == '+' || *p == '-')) {
        n.negative = *p == '-';
        ++p;
    }
    n.first = p;
    std::ptrdiff_t budget = max_mantissa_digits;
    const char *taken = take_digits(p, end, n.mantissa, budget);
    p = skip_digits(taken, end);
    n.found = p != n.first;
    n.truncated = p != taken;
    if (p != end && *p == '.') {
        const char *const fraction = ++p;
        taken = take_digits(p, end, n.mantissa, budget);
        p = skip_digits(taken, end);
        n.exponent = -(taken - fraction);
        n.found |= p != fraction;
        n.truncated |= p != taken;
    }
    std::int64_t explicit_exponent = 0;
    p = read_exponent(p, end, explicit_exponent);
    n.exponent += explicit_exponent;
    n.last = p;
    return n;
}

// Clinger's fast path: true with the correctly rounded magnitude of
// mantissa x 10^exponent in value when the mantissa and the power of ten
// are both exact doubles.
bool convert_exactly(std::uint64_t mantissa, std::int64_t exponent, double &value) {
    if (mantissa > max_exact_mantissa) return false;
    // Below 2^53 the mantissa converts as signed, in one instruction.
    const auto exact = static_cast<double>(static_cast<std::int64_t>(mantissa));
    if (exponent < 0) {
        if (exponent < -max_exact_power) return false;
        value = exact / exact_powers[-exponent];
        return true;
    }
    if (exponent <= max_exact_power) {
        value = exact * exact_powers[exponent];
        return true;
    }
    // A short mantissa with a large exponent ("12e25"): the surplus powers
    // of ten go into the mantissa while it stays exact.
    const std::int64_t surplus = exponent - max_exact_power;
    constexpr auto max_surplus = static_cast<std::int64_t>(std::size(integer_powers)) - 1;
    if (surplus > max_surplus) return false;
    const std::uint64_t scale = integer_powers[surplus];
    if (mantissa > max_exact_mantissa / scale) return false;
    value = static_cast<double>(static_cast<std::int64_t>(mantissa * scale)) * exact_powers[max_exact_power];
    return true;
}

// The decimal magnitude m of a nonzero number spelled in [first, last): it
// lies in [10^(m-1), 10^m).
std::int64_t decimal_magnitude(const char *first, const char *last) {
    const char *p = first;
    while (p != last && *p == '0') ++p;
    const char *const digits = p;
    p = skip_digits(p, last);
    std::int64_t magnitude = p - digits;
    if (p != last && *p == '.') {
        const char *const fraction = ++p;
        if (magnitude == 0) {
            while (p != last && *p == '0') ++p;
            magnitude = -(p - fraction);
        }
        p = skip_digits(p, last);
    }
    std::int64_t exponent = 0;
    read_exponent(p, last, exponent);
    return magnitude + exponent;
}

// The slow path, correct for every length and exponent: the magnitude of
// the number spelled in [first, last), without its sign.
double convert_in_full(const char *first, const char *last) {
    double value = 0.0;
    const auto result = std::from_chars(first, last, value);
    if (result.ec == std::errc::result_out_of_range) {
        // from_chars leaves value as it was: far above 1 the number
        // overflowed, far below it underflowed.
        value = decimal_magnitude(first, last) > 0 ? HUGE_VAL : 0.0;
    }
    return value;
}

} // namespace

double dbf_text_to_number(std::string_view text) {
    const scanned_number n = scan(text);
    if (!n.found) return 0.0;
    double value = 0.0;
    // A zero mantissa is zero whatever the exponent ("0e999").
    if (n.truncated || (n.mantissa != 0 && !convert_exactly(n.mantissa, n.exponent, value)))
        value = convert_in_full(n.first, n.last);
    // The sign goes in by an exact multiplication: a branch on it would be
    // mispredicted.
    constexpr double signs[] = {1.0, -1.0};
    return value * signs[n.negative];
}

} // namespace torvel
