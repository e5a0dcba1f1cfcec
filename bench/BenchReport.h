#pragma once
// Runs the registered benchmarks and keeps each one's time per iteration,
// so a program can print figures and ratios measured in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace bench {

class Collector : public benchmark::ConsoleReporter {
public:
    // Keeps, per benchmark, the fastest of its repetitions: on a shared or
    // virtual machine the minimum is the figure least disturbed by others.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration) continue;
            const double unit = r.time_unit == benchmark::kNanosecond    ? 1.0
                                : r.time_unit == benchmark::kMicrosecond ? 1e3
                                : r.time_unit == benchmark::kMillisecond ? 1e6
                                                                         : 1e9;
            std::string name = r.benchmark_name();
            const size_t repeats = name.find("/repeats:");
            if (repeats != std::string::npos) name.erase(repeats);
            const double t = r.GetAdjustedRealTime() / 1e9 * unit;
            auto it = seconds.find(name);
            if (it == seconds.end() || t < it->second) seconds[name] = t;
            for (const auto& [counter, value] : r.counters) counters[name + "/" + counter] = value.value;
        }
    }
    // Seconds per iteration of a benchmark, by its full name.
    double time(const std::string& name) const
    {
        auto it = seconds.find(name);
        return it == seconds.end() ? 0.0 : it->second;
    }
    std::map<std::string, double> seconds;
    std::map<std::string, double> counters;
};

// Runs every benchmark with `collector` reporting, after the library has
// parsed its flags.
inline void runAll(int argc, char** argv, Collector& collector)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks(&collector);
}

inline void printRatio(const char* what, double value, double baseline, double limit)
{
    const double ratio = baseline > 0 ? value / baseline : 0.0;
    std::printf("%-60s %8.3f  (target <= %.2f: %s)\n", what, ratio, limit, ratio <= limit ? "met" : "MISSED");
}

} // namespace bench
