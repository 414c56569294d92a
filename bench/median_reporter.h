// The console report of a benchmark run that also keeps each benchmark's
// time per iteration, so that a benchmark can print its ratios afterwards;
// and the default command line of the benchmarks that compare medians.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace OrvaneBench {

enum class TimeKind { kReal, kCpu };

// A benchmark's time is the median of its repetitions when it has several,
// else the time of its one run; runs that ended in an error are not kept.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    explicit MedianReporter(TimeKind kind) : kind(kind) {}
    void ReportRuns(const std::vector<Run>& runs) override;
    // variant's time over baseline's; 0 when either has no time.
    double Ratio(const std::string& variant, const std::string& baseline) const;

private:
    double TimeOf(const std::string& name) const;

    TimeKind kind;
    std::map<std::string, double> medians;
    std::map<std::string, double> singles;
};

// benchmark::Initialize; with no arguments on the command line, seven
// repetitions taken in random order across the variants (so that drift in
// the machine's load spreads over all of them), aggregates only.
void InitializeForMedians(int argc, char** argv);

}  // namespace OrvaneBench
