// The number scan's own reading of plain decimals: which fields it takes,
// and for every field it takes, the very double of the full rule.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <string>

#include "dbf/number.h"
#include "dbf/scan.h"

namespace torvel {
namespace {

std::span<const std::uint8_t> bytes_of(const std::string &s) {
    return {reinterpret_cast<const std::uint8_t *>(s.data()), s.size()};
}

std::uint64_t bits(double d) { return std::bit_cast<std::uint64_t>(d); }

// Whether the field is read here, and then whether it gives the full rule's
// double, bit for bit; read alone, and read in place with other bytes
// after it, which must change nothing.
::testing::AssertionResult agrees(const std::string &field, bool &taken) {
    double value = -1;
    taken = dbf_read_plain_decimal(bytes_of(field), field.size(), value);
    const std::string in_place = field + "9.-e" + std::string(16, '7');
    double value_in_place = -1;
    const bool taken_in_place =
        dbf_read_plain_decimal(bytes_of(in_place).first(field.size()), in_place.size(), value_in_place);
    if (taken_in_place != taken || bits(value_in_place) != bits(value))
        return ::testing::AssertionFailure() << '"' << field << "\" reads otherwise in place";
    if (!taken) return ::testing::AssertionSuccess();
    const double expected = dbf_text_to_number(field);
    if (bits(value) == bits(expected)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << '"' << field << "\" gives " << value << ", the rule " << expected;
}

TEST(PlainDecimal, TakesPlainShapesOnly) {
    const struct {
        std::string field;
        bool taken;
    } cases[] = {
        {"   12.50", true},        {"-0.25   ", true},       {"+7", true},
        {"12.", true},             {".5", true},             {"  -.5", true},
        {"        ", true},        {"-0.00", true},          {"123456789012345", true},
        {"999999999999999.", true}, {"0.000000000000001", false}, {"1234567890123456", false},
        {"0000000000000012", false}, {"1e5", false},         {"12 3", false},
        {"1-2", false},            {"--1", false},           {"1.2.3", false},
        {"\t12", false},           {std::string("12\0", 3), false}, {"-", false},
        {".", false},              {"- 1", false},           {"12x", false},
        {"12.5D3", false},         {std::string(17, '1'), false},
    };
    for (const auto &c : cases) {
        bool taken = false;
        EXPECT_TRUE(agrees(c.field, taken));
        EXPECT_EQ(taken, c.taken) << '"' << c.field << '"';
    }
}

TEST(PlainDecimal, RandomFieldsGiveTheRulesDouble) {
    std::mt19937_64 random(1996);
    const auto below = [&](std::uint64_t n) { return static_cast<int>(random() % n); };
    const std::string bytes = " 0123456789.-+eE\tx";
    std::size_t taken_count = 0;
    for (int n = 0; n < 300000; ++n) {
        const auto length = static_cast<std::size_t>(1 + below(16));
        std::string field;
        if (below(3) != 0) {
            // A plain decimal, right- or left-aligned, of up to 15 digits.
            std::string number = below(3) == 0 ? "-" : below(5) == 0 ? "+" : "";
            const int digits = 1 + below(15);
            const int point = below(digits + 2) - 1; // -1: none
            for (int d = 0; d < digits; ++d) {
                if (d == point) number += '.';
                number += static_cast<char>('0' + below(10));
            }
            if (number.size() > length) number.resize(length);
            const std::size_t pad = length - number.size();
            field = below(2) ? std::string(pad, ' ') + number : number + std::string(pad, ' ');
        } else {
            for (std::size_t i = 0; i < length; ++i) field += bytes[static_cast<std::size_t>(below(bytes.size()))];
        }
        bool taken = false;
        ASSERT_TRUE(agrees(field, taken));
        taken_count += taken;
    }
    EXPECT_GT(taken_count, 150000u);
}

} // namespace
} // namespace torvel
