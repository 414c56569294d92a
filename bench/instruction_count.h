// Exact instruction counts of one measured call, for benchmarks whose time
// ratios are too noisy on a shared machine: the benchmark runs itself under
// callgrind with arguments that make it set one case up and make the call
// once, and only the call is counted.
#pragma once

#include <string>

extern "C" {
#include <lua.h>
}

// The measured call, `function`(units) on L: extern "C" and not inlined,
// so that callgrind's --toggle-collect can limit the count to it.
extern "C" void orvane_bench_measured(lua_State* L, const char* function, int units);

namespace OrvaneBench {

// Makes one counted run of function(units) on L comparable with another:
// a first run that is not counted (stacks grown, strings made), a full
// collection, then the counted run with the collector stopped.
void CountOneRun(lua_State* L, const char* function, int units);
// Prints the instructions of one run of each case (0 to caseCount - 1) on
// each workload (0 to workloadCount - 1), and their ratios to case 0 and,
// where referenceCase is another case, to that one. The children run with
// "--count CASE WORKLOAD"; without valgrind, a line says so.
void PrintInstructionCounts(const char* const caseNames[], int caseCount,
                            const char* const workloadLabels[], int workloadCount,
                            int referenceCase = 0);
// Whether valgrind can be run here.
bool CanCountInstructions();
// The instructions counted inside orvane_bench_measured (or the function
// measured names) when this program runs with arguments; 0 when valgrind
// could not run it. output, when given, receives what the program printed.
double CountedInstructions(const std::string& arguments, const char* measured = "orvane_bench_measured",
                           std::string* output = nullptr);

}  // namespace OrvaneBench
