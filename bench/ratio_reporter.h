// A console reporter that also remembers the time per iteration of every
// benchmark it reports (the median, when the run repeats them), so that a
// run can end with the ratios between benchmarks measured in that same run
// (each method beside its baseline). A benchmark that times its baseline in
// turns with itself reports it as a counter whose name ends in "_s"
// (seconds per iteration), remembered as "benchmark:counter".
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace torvel_bench {

// One line of the summary: the time of `measured` over that of `baseline`,
// set against the goal (0: none).
struct ratio {
    std::string what;
    std::string measured;
    std::string baseline;
    double goal = 0.0;
};

class ratio_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override;
    // Prints every ratio whose two benchmarks ran, each with its goal and
    // whether it was met.
    void print(const std::vector<ratio> &ratios) const;

private:
    std::map<std::string, double> seconds_; // per iteration, by benchmark name
};

} // namespace torvel_bench
