// MedianReporter and the benchmarks' default command line and main.
#include "median_reporter.h"

#include <cstdlib>
#include <cstring>

namespace OrvaneBench {

// The base class prints the console report first, then the times are kept for Ratio. The key is
// the function name alone, without arguments or repetition suffixes, so a later run of the same
// name replaces the earlier time.
void MedianReporter::ReportRuns(const std::vector<Run>& runs) {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
        if (run.error_occurred) continue;
        const double time = kind == TimeKind::kCpu ? run.GetAdjustedCPUTime() : run.GetAdjustedRealTime();
        // Of the aggregates (mean, median, deviation and so on) only the median is kept.
        if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
            medians[run.run_name.function_name] = time;
        } else if (run.run_type == Run::RT_Iteration) {
            singles[run.run_name.function_name] = time;
        }
    }
}

// A median wins over a single run's time, whichever was reported first; an unknown name gives 0.
double MedianReporter::TimeOf(const std::string& name) const {
    const auto median = medians.find(name);
    if (median != medians.end()) return median->second;
    const auto single = singles.find(name);
    return single != singles.end() ? single->second : 0.0;
}

// Times of 30 and 20 give 1.5. Times are in each benchmark's own unit, so both must use the same
// one.
double MedianReporter::Ratio(const std::string& variant, const std::string& baseline) const {
    const double base = TimeOf(baseline);
    return base > 0 ? TimeOf(variant) / base : 0.0;
}

void InitializeForMedians(int argc, char** argv) {
    static char repetitions[] = "--benchmark_repetitions=7";
    static char interleaving[] = "--benchmark_enable_random_interleaving=true";
    static char aggregatesOnly[] = "--benchmark_report_aggregates_only=true";
    static std::vector<char*> arguments;  // outlives the run, as argv does
    arguments.assign(argv, argv + argc);
    // Any argument from the user drops all three defaults, not just the one it concerns.
    if (argc == 1) arguments.insert(arguments.end(), {repetitions, interleaving, aggregatesOnly});
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
}

int RunCountOrMedians(int argc, char** argv, int (*countOnce)(int benchCase, int workload),
                      void (*registerAll)(), void (*printResults)(const MedianReporter& reporter)) {
    // A counting child returns before the benchmark library is set up, so nothing but the one case
    // runs.
    if (argc == 4 && std::strcmp(argv[1], "--count") == 0) return countOnce(std::atoi(argv[2]), std::atoi(argv[3]));
    InitializeForMedians(argc, argv);
    // Registration follows Initialize and must come before the run, which takes what is registered
    // by then.
    registerAll();
    MedianReporter reporter(TimeKind::kReal);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printResults(reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace OrvaneBench
