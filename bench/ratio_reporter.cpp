// The ratio reporter: console output as usual, then the summary.
#include "ratio_reporter.h"

#include <cstdio>

namespace torvel_bench {

void ratio_reporter::ReportRuns(const std::vector<Run> &runs) {
    for (const Run &run : runs) {
        if (run.error_occurred || run.iterations <= 0) continue;
        const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
        // With repetitions, the median stands for the benchmark.
        const bool median = run.run_type != Run::RT_Iteration && run.aggregate_name == "median";
        if (run.run_type != Run::RT_Iteration && !median) continue;
        const auto keep = [&](const std::string &name, double value) {
            if (median) seconds_[name] = value;
            else seconds_.try_emplace(name, value);
        };
        keep(run.run_name.str(), seconds);
        // A counter whose name ends in _s is a baseline timed in turns
        // with the benchmark: seconds per iteration, under name:counter.
        for (const auto &[name, counter] : run.counters)
            if (name.size() > 2 && name.ends_with("_s")) keep(run.run_name.str() + ":" + name, counter.value);
    }
    ConsoleReporter::ReportRuns(runs);
}

void ratio_reporter::print(const std::vector<ratio> &ratios) const {
    std::printf("\n%-44s %10s %10s %7s %6s\n", "ratio (same run)", "measured", "baseline", "ratio", "goal");
    for (const ratio &r : ratios) {
        const auto m = seconds_.find(r.measured);
        const auto b = seconds_.find(r.baseline);
        if (m == seconds_.end() || b == seconds_.end() || b->second <= 0) continue;
        const double x = m->second / b->second;
        char goal[32] = "";
        if (r.goal > 0) std::snprintf(goal, sizeof goal, "%.1fx %s", r.goal, x <= r.goal ? "met" : "NOT MET");
        std::printf("%-44s %8.3fms %8.3fms %6.2fx %s\n", r.what.c_str(), m->second * 1e3, b->second * 1e3, x, goal);
    }
}

} // namespace torvel_bench
