// Two programs (or two functions) measured side by side: each round runs
// both, in alternating order so that a drift of the machine's load falls on
// both alike, and the figures reported are medians over the rounds: each
// one's time, each one's peak memory, and the median of the per-round
// ratios (which a noisy round moves less than a ratio of two medians).
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vmbench {

inline double Median(std::vector<double> values) {
    if (values.empty()) {
        return 0.0;
    }
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    if (values.size() % 2 == 1) {
        return *middle;
    }
    return (*middle + *std::max_element(values.begin(), middle)) / 2.0;
}

class SideBySide {
public:
    // Which of the two goes first in round `round`.
    static bool SubjectFirst(benchmark::IterationCount round) { return round % 2 == 0; }

    // One round: the times in milliseconds, the peak memory in KiB (0 when
    // not measured).
    void Add(double subjectMs, double floorMs, long subjectKb = 0, long floorKb = 0) {
        subjectMs_.push_back(subjectMs);
        floorMs_.push_back(floorMs);
        ratios_.push_back(floorMs > 0.0 ? subjectMs / floorMs : 0.0);
        if (subjectKb > 0 && floorKb > 0) {
            subjectMb_.push_back(static_cast<double>(subjectKb) / 1024.0);
            floorMb_.push_back(static_cast<double>(floorKb) / 1024.0);
            memRatios_.push_back(static_cast<double>(subjectKb) / static_cast<double>(floorKb));
        }
    }

    // Page faults of each side in a round (whole programs), reported as
    // "<subject>_faults" and "<floor>_faults".
    void AddFaults(long subject, long floor) {
        subjectFaults_.push_back(static_cast<double>(subject));
        floorFaults_.push_back(static_cast<double>(floor));
    }

    // The counters, named after the two: "<subject>_ms", "<floor>_ms",
    // "ratio" (subject / floor), and with memory "<subject>_MB",
    // "<floor>_MB", "mem_ratio". With inverse, "times_faster" (floor /
    // subject) stands in for "ratio".
    void Report(benchmark::State& state, const std::string& subject, const std::string& floor,
                bool inverse = false) const {
        state.counters[subject + "_ms"] = Median(subjectMs_);
        state.counters[floor + "_ms"] = Median(floorMs_);
        if (inverse) {
            std::vector<double> faster;
            for (const double r : ratios_) {
                faster.push_back(r > 0.0 ? 1.0 / r : 0.0);
            }
            state.counters["times_faster"] = Median(faster);
        } else {
            state.counters["ratio"] = Median(ratios_);
        }
        if (!memRatios_.empty()) {
            state.counters[subject + "_MB"] = Median(subjectMb_);
            state.counters[floor + "_MB"] = Median(floorMb_);
            state.counters["mem_ratio"] = Median(memRatios_);
        }
        if (!subjectFaults_.empty()) {
            state.counters[subject + "_faults"] = Median(subjectFaults_);
            state.counters[floor + "_faults"] = Median(floorFaults_);
        }
        state.counters["rounds"] = static_cast<double>(ratios_.size());
    }

private:
    std::vector<double> subjectMs_, floorMs_, ratios_;
    std::vector<double> subjectMb_, floorMb_, memRatios_;
    std::vector<double> subjectFaults_, floorFaults_;
};

} // namespace vmbench
