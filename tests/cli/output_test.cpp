// The CSV and JSON writers on their own, case by case.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "cli/csv.h"
#include "cli/json.h"

namespace torvel::cli {
namespace {

std::string json(std::string_view text) {
    std::string out;
    append_json_string(out, text);
    return out;
}

TEST(JsonString, Escapes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", R"("")"},
        {"plain", R"("plain")"},
        {"\"\\/", R"("\"\\/")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"\x7f", R"("\u007f")"},
        {"\xC3\xA9", "\"\xC3\xA9\""}, // two bytes
        {"\xE2\x82\xAC", "\"\xE2\x82\xAC\""}, // three
        {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""}, // four
        {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""}, // U+FFFD itself
        {"\xE9", R"("\u00e9")"}, // a Latin-1 byte
        {"\xC3", R"("\u00c3")"}, // cut short at the end
        {"\xC3(", R"("\u00c3(")"}, // no continuation
        {"\xC0\x80", R"("\u00c0\u0080")"}, // overlong NUL
        {"\xE0\x80\xAF", R"("\u00e0\u0080\u00af")"}, // overlong
        {"\xED\xA0\x80", R"("\u00ed\u00a0\u0080")"}, // a surrogate
        {"\xF4\x90\x80\x80", R"("\u00f4\u0090\u0080\u0080")"}, // past U+10FFFF
        {"\xF5\x80", R"("\u00f5\u0080")"},
        {"\x80", R"("\u0080")"}, // a lone continuation
    };
    for (const auto &[in, out] : cases) {
        SCOPED_TRACE(::testing::PrintToString(in));
        EXPECT_EQ(json(in), out);
    }
}

TEST(JsonNumber, ShortestExactFormOrNull) {
    const std::vector<std::pair<double, std::string>> cases = {
        {0.0, "0"},
        {-0.0, "-0"},
        {12.5, "12.5"},
        {0.1, "0.1"},
        {-42.75, "-42.75"},
        {1e300, "1e+300"},
        {123456789012.0, "123456789012"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
        {std::nan(""), "null"},
    };
    for (const auto &[value, text] : cases) {
        std::string out;
        append_json_number(out, value);
        EXPECT_EQ(out, text);
    }
}

TEST(Csv, QuotesOnlyWhatNeedsIt) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"plain", "plain"},
        {" padded ", " padded "},
        {"a,b", "\"a,b\""},
        {"\"", "\"\"\"\""},
        {"x\"y", "\"x\"\"y\""},
        {"cr\rlf\n", "\"cr\rlf\n\""},
        {"\xE9t\xE9", "\xE9t\xE9"}, // bytes pass through
    };
    for (const auto &[in, out] : cases) {
        SCOPED_TRACE(in);
        std::string field;
        append_csv_field(field, in);
        EXPECT_EQ(field, out);
    }
}

// Each format quotes its own delimiter, and only that one.
TEST(Csv, RecordInEachFormat) {
    struct format_case {
        csv_format format;
        std::string record;
    };
    const std::vector<format_case> cases = {
        {{}, "1,\"a,b\",a\tb,a;b,\n"},
        {{',', "\r\n"}, "1,\"a,b\",a\tb,a;b,\r\n"},
        {{'\t', "\n"}, "1\ta,b\t\"a\tb\"\ta;b\t\n"},
        {{';', "\n"}, "1;a,b;a\tb;\"a;b\";\n"},
    };
    for (const format_case &c : cases) {
        SCOPED_TRACE(c.record);
        std::string record;
        append_csv_record(record, {"1", "a,b", "a\tb", "a;b", ""}, c.format);
        EXPECT_EQ(record, c.record);
    }
}

// One empty field is a record, not an empty line; more than one need no
// quotes.
TEST(Csv, LoneEmptyFieldIsQuoted) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{""}, "\"\"\n"},
        {{"", ""}, ",\n"},
        {{"x"}, "x\n"},
    };
    for (const auto &[fields, record] : cases) {
        std::string out;
        append_csv_record(out, fields);
        EXPECT_EQ(out, record);
    }
}

} // namespace
} // namespace torvel::cli
