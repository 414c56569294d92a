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

// The main of a benchmark that compares cases, once its host and workloads
// are ready. With "--count CASE WORKLOAD" on the command line: one measured
// run of one case, for callgrind, and countOnce's status. Otherwise: the
// benchmarks registerAll registers, timed as InitializeForMedians says, then
// printResults with their medians; status 0.
int RunCountOrMedians(int argc, char** argv, int (*countOnce)(int benchCase, int workload),
                      void (*registerAll)(), void (*printResults)(const MedianReporter& reporter));

}  // namespace OrvaneBench
