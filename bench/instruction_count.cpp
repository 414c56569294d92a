// Runs this program again under callgrind and reads the count it prints.
#include "instruction_count.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

// Collecting is switched on when this function is entered and off when it returns, so the count
// covers the lookup of the global, the call with everything under it, and the clearing of the
// stack.
extern "C" __attribute__((noinline)) void orvane_bench_measured(lua_State* L, const char* function,
                                                                 int units) {
    lua_getfield(L, LUA_GLOBALSINDEX, function);
    lua_pushinteger(L, units);
    lua_pcall(L, 1, 0, 0);
    lua_settop(L, 0);
}

namespace OrvaneBench {

// The first run is written out here instead of calling orvane_bench_measured, because entering
// that function would switch collecting on and add the warm-up to the count.
void CountOneRun(lua_State* L, const char* function, int units) {
    lua_getfield(L, LUA_GLOBALSINDEX, function);
    lua_pushinteger(L, units);
    lua_pcall(L, 1, 0, 0);
    lua_settop(L, 0);
    lua_gc(L, LUA_GCCOLLECT, 0);
    // Stopped only after the full collection, so the counted run starts from a clean heap and no
    // automatic collector step falls into it.
    lua_gc(L, LUA_GCSTOP, 0);
    orvane_bench_measured(L, function, units);
    lua_gc(L, LUA_GCRESTART, 0);
}

bool CanCountInstructions() { return std::system("valgrind --version >/dev/null 2>&1") == 0; }

double CountedInstructions(const std::string& arguments, const char* measured, std::string* output) {
    std::error_code error;
    // Resolved here, because "/proc/self/exe" inside the command would name the process that reads
    // it, not this program.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return 0;
    // Collecting starts off and is toggled by the measured function. The quotes keep a path with
    // spaces in one piece, and 2>&1 brings in valgrind's summary, which goes to stderr.
    const std::string command =
        std::string("valgrind --tool=callgrind --callgrind-out-file=/dev/null --collect-atstart=no ") +
        "--toggle-collect=" + measured + " '" + self.string() + "' " + arguments + " 2>&1";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return 0;
    char line[512];
    double collected = 0;
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        if (output != nullptr) *output += line;
        // A line ending in "Collected : 12345" gives 12345. If several lines match, the last one
        // counts; if none does, the result stays 0.
        const char* mark = std::strstr(line, "Collected :");
        if (mark != nullptr) collected = std::atof(mark + std::strlen("Collected :"));
    }
    pclose(pipe);
    return collected;
}

void PrintInstructionCounts(const char* const caseNames[], int caseCount,
                            const char* const workloadLabels[], int workloadCount,
                            int referenceCase) {
    if (!CanCountInstructions()) {
        std::printf("\n(valgrind not installed: no instruction counts)\n");
        return;
    }
    std::printf("\ninstructions of one run (callgrind), against %s", caseNames[0]);
    if (referenceCase != 0) std::printf(" and against %s", caseNames[referenceCase]);
    std::printf(":\n");
    for (int workload = 0; workload < workloadCount; ++workload) {
        // Case 2 on workload 3 runs this program with "--count 2 3", which its main has to
        // recognise.
        const auto count = [workload](int which) {
            return CountedInstructions("--count " + std::to_string(which) + " " +
                                       std::to_string(workload));
        };
        // All cases are counted before any row is printed, since a row may need the count of a
        // reference case that comes after it.
        std::vector<double> counts;
        for (int which = 0; which < caseCount; ++which) counts.push_back(count(which));
        // A base of 0 means that its run gave no count, and the ratio prints as 0 instead of
        // dividing by it.
        const auto ratio = [](double counted, double base) { return base > 0 ? counted / base : 0.0; };
        for (int which = 0; which < caseCount; ++which) {
            std::printf("  %-10s %-28s %12.0f", workloadLabels[workload], caseNames[which], counts[which]);
            if (which != 0) std::printf("  %6.3fx", ratio(counts[which], counts[0]));
            if (referenceCase != 0 && which != 0 && which != referenceCase)
                std::printf("  %6.3fx", ratio(counts[which], counts[referenceCase]));
            std::printf("\n");
        }
    }
}

}  // namespace OrvaneBench
