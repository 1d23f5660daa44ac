// Text to number on the texts numeric fields hold: N(12,2) values as a
// table writer stores them, right-aligned in 12 bytes ("    -1234.56"),
// against the C library's strtod and std::from_chars on the same texts.
// Two sets: amounts spread evenly over a range, so that most have the same
// width, and values of every width from 0.01 to 99999999.99, which defeat
// the branch predictor's guess of where a value starts and ends.
#include "dbf/number.h"

#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::size_t text_count = 4096;
constexpr int field_length = 12;
constexpr long long max_cents = 9'999'999'999; // 99999999.99 fills N(12,2) with its sign

std::string field_text(long long cents) {
    char text[32];
    std::snprintf(text, sizeof text, "%*.2f", field_length, static_cast<double>(cents) / 100);
    return text;
}

std::vector<std::string> even_amounts() {
    std::mt19937_64 random{12};
    std::uniform_int_distribution<long long> cents{-10'000'000, 10'000'000};
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < text_count; ++i) texts.push_back(field_text(cents(random)));
    return texts;
}

std::vector<std::string> every_width() {
    std::mt19937_64 random{12};
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < text_count; ++i) {
        const int digits = std::uniform_int_distribution<int>{1, 10}(random);
        long long cents = std::uniform_int_distribution<long long>{1, 9}(random);
        for (int d = 1; d < digits; ++d) cents = cents * 10 + std::uniform_int_distribution<long long>{0, 9}(random);
        if (random() % 4 == 0) cents = -cents;
        texts.push_back(field_text(cents % max_cents));
    }
    return texts;
}

const std::vector<std::string> &texts(std::int64_t set) {
    static const std::vector<std::string> sets[] = {even_amounts(), every_width()};
    return sets[set];
}

// Counts matches over all texts, as a numeric scan does.
template <typename Convert> void convert_all(benchmark::State &state, Convert convert) {
    const auto &all = texts(state.range(0));
    for (auto _ : state) {
        int matches = 0;
        for (const std::string &text : all) matches += convert(text) == 12.5;
        benchmark::DoNotOptimize(matches);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(all.size()));
    state.SetLabel(state.range(0) == 0 ? "even amounts" : "every width");
}

void text_to_number(benchmark::State &state) {
    convert_all(state, [](const std::string &text) { return torvel::dbf_text_to_number(text); });
}
BENCHMARK(text_to_number)->Arg(0)->Arg(1);

void strtod_c_library(benchmark::State &state) {
    convert_all(state, [](const std::string &text) { return std::strtod(text.c_str(), nullptr); });
}
BENCHMARK(strtod_c_library)->Arg(0)->Arg(1);

// from_chars takes no white space: the blanks are skipped first.
void from_chars_library(benchmark::State &state) {
    convert_all(state, [](const std::string &text) {
        double value = 0.0;
        std::from_chars(text.data() + text.find_first_not_of(' '), text.data() + text.size(), value);
        return value;
    });
}
BENCHMARK(from_chars_library)->Arg(0)->Arg(1);

} // namespace

BENCHMARK_MAIN();
