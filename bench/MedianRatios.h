#pragma once
// The ratios a benchmark is judged by, printed after its runs: each the median of one benchmark
// over the median of its bound, measured in the same run, with the target it must meet. The
// console output is as ever; the lines come after it.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace quillmar::bench {

class MedianRatios final : public benchmark::ConsoleReporter {
public:
    struct Ratio {
        // The benchmarks' names as registered (without their repetition suffixes).
        std::string measured;
        std::string bound;
        // The most the ratio may be.
        double atMost = 1;
        // How the target reads, e.g. "at most 1/20".
        std::string target;
    };

    explicit MedianRatios(std::vector<Ratio> ratios) : ConsoleReporter(OO_None), m_ratios(std::move(ratios)) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                m_medians[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const Ratio& ratio : m_ratios) {
            const auto measured = m_medians.find(ratio.measured);
            const auto bound = m_medians.find(ratio.bound);
            if (measured == m_medians.end() || bound == m_medians.end() || bound->second <= 0)
                continue;
            const double value = measured->second / bound->second;
            std::printf("%s / %s: %.3f (1/%.1f); target %s: %s\n", ratio.measured.c_str(), ratio.bound.c_str(), value,
                        value > 0 ? 1 / value : 0.0, ratio.target.c_str(), value <= ratio.atMost ? "met" : "not met");
        }
        std::fflush(stdout);
    }

private:
    std::vector<Ratio> m_ratios;
    std::map<std::string, double> m_medians;
};

} // namespace quillmar::bench
