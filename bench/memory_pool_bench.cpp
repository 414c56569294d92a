// The VM memory pool against Lua's stock allocator (realloc/free, as
// lauxlib's) and against mimalloc preloaded into a stock process, side by
// side in one run. Every measurement is one child process running one
// workload once: CPU time of the run, peak resident memory of the process.
// A measurement, not a test: nothing here asserts on time.
//
// Rounds are interleaved (every workload under every allocator, the order
// rotated each round) so that all allocators see the same background load;
// ratios are medians of the per-round ratios. Options: --rounds=N (default
// 5), --cpu=N (pin the children to one CPU).
#include <dlfcn.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "host/memory_pool.h"
#include "memory_pool_workloads.h"
#include "orvane/heap_tuning.h"

namespace {

using PoolBench::kWorkloadCount;
using PoolBench::kWorkloads;
using PoolBench::Workload;
using PoolBench::WorkloadSet;

// The values index kAllocatorNames and the second level of Samples, so the orders must agree.
// kAllocatorCount is both the number of allocators and AllocatorNamed's answer for an unknown
// name.
enum Allocator { kStock, kPool, kMimalloc, kAllocatorCount };
const char* const kAllocatorNames[kAllocatorCount] = {"stock", "pool", "mimalloc"};
const char* const kMimallocLibrary = "libmimalloc.so.2";

// ---- The child: one workload, once ----

void* StockAlloc(void*, void* ptr, std::size_t, std::size_t nsize) {
    // Lua asks for a block to be freed by passing a new size of 0 and expects null back. This is
    // handled apart because realloc with size 0 does not behave the same everywhere.
    if (nsize == 0) {
        std::free(ptr);
        return nullptr;
    }
    // With a null ptr this allocates a new block. On failure it returns null and leaves the old
    // block valid, as Lua requires of its allocator.
    return std::realloc(ptr, nsize);
}

// CPU time used by the whole process, so time spent waiting for a processor on a busy machine does
// not count.
double CpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Runs the workload on a new state; prints "seconds checksum" on success.
int RunChild(const Workload& workload, Allocator allocator) {
    // A library that cannot be preloaded only draws a warning from the loader, and the program
    // would go on with the stock allocator. Looking up one of mimalloc's symbols keeps such a run
    // from being reported as mimalloc.
    if (allocator == kMimalloc && dlsym(RTLD_DEFAULT, "mi_version") == nullptr) {
        std::fprintf(stderr, "%s is not loaded\n", kMimallocLibrary);
        return 1;
    }
    if (allocator == kPool) OrvaneRunner::TuneProcessHeap();  // as the runner does
    // The clock covers the life of the state: making the pool and the state, opening the
    // libraries, compiling, running, closing and retiring the pool.
    const double start = CpuSeconds();
    Qel::MemoryPool* pool = allocator == kPool ? Qel::CreateMemoryPool() : nullptr;
    // The mimalloc case also uses StockAlloc; the preloaded library takes over the realloc and
    // free that it calls.
    lua_State* L = allocator == kPool ? lua_newstate(Qel::LuaPoolAlloc, pool) : lua_newstate(StockAlloc, nullptr);
    if (L == nullptr) return 1;
    luaL_openlibs(L);
    const bool ran = luaL_loadbuffer(L, workload.source, std::strlen(workload.source), workload.name) == 0 &&
                     lua_pcall(L, 0, 1, 0) == 0;
    // The workload's one result is its checksum. It is read here because lua_close ends the stack
    // it lives on.
    const double checksum = ran ? lua_tonumber(L, -1) : 0;
    if (!ran) std::fprintf(stderr, "%s: %s\n", workload.name, lua_tostring(L, -1));
    // The state frees its blocks through the pool while it closes, so the pool may be retired only
    // afterwards.
    lua_close(L);
    if (pool != nullptr) Qel::RetireMemoryPool(pool);
    // Seventeen significant digits tell any two different doubles apart, so the parent can compare
    // checksums as text. Measure reads exactly this form, the seconds and then the checksum.
    std::printf("%.9f %.17g\n", CpuSeconds() - start, checksum);
    return ran ? 0 : 1;
}

// ---- The parent: child processes, rounds, ratios ----

struct Sample {
    double seconds = 0;
    double peakBytes = 0;
    std::string checksum;
};

// In the forked child: environment, CPU, then this program again as a child.
[[noreturn]] void ExecChild(int outputFd, std::size_t workload, Allocator allocator, int cpu) {
    // What the child prints now goes into the pipe that Measure reads; its stderr still goes to
    // the parent's.
    dup2(outputFd, STDOUT_FILENO);
    if (allocator == kMimalloc) {
        setenv("LD_PRELOAD", kMimallocLibrary, 1);
    } else {
        // Removes a preload inherited from the shell, which would otherwise replace the allocator
        // in the stock and pool runs as well.
        unsetenv("LD_PRELOAD");
    }
    // A negative cpu leaves the child unpinned. The affinity set here survives the exec below.
    if (cpu >= 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        sched_setaffinity(0, sizeof set, &set);
    }
    // Workload 3 under the pool becomes "--child=3 --allocator=pool", which main reads back with
    // Option.
    const std::string workloadArg = "--child=" + std::to_string(workload);
    const std::string allocatorArg = std::string("--allocator=") + kAllocatorNames[allocator];
    execl("/proc/self/exe", "memory_pool_bench", workloadArg.c_str(), allocatorArg.c_str(),
          static_cast<char*>(nullptr));
    // Reached only when execl failed. _exit ends the copy of the parent without flushing stdio
    // buffers it inherited, and the status other than 0 makes Measure report a failure.
    _exit(127);
}

// One child run; false when it could not run or failed.
bool Measure(std::size_t workload, Allocator allocator, int cpu, Sample* sample) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        ExecChild(fds[1], workload, allocator, cpu);
    }
    // The parent must close its own write end, or the read below would never see the end of the
    // output.
    close(fds[1]);
    std::string output;
    char buffer[256];
    // Reads to the end before waiting, so a child with much output cannot block on a full pipe
    // while the parent waits for it.
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    rusage usage{};
    // wait4 gives the resource usage of this one child, so its peak memory is not mixed with that
    // of earlier children.
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return false;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    char checksum[64] = {};
    // Both fields must be there. The width of 63 leaves room for the terminating null in the
    // buffer of 64.
    if (std::sscanf(output.c_str(), "%lf %63s", &sample->seconds, checksum) != 2) return false;
    sample->checksum = checksum;
    sample->peakBytes = static_cast<double>(usage.ru_maxrss) * 1024.0;  // ru_maxrss is in KiB
    return true;
}

// An even count gives the mean of the two middle values: 1, 2, 4 and 8 give 3. No values give NAN.
double Median(std::vector<double> values) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The mean for ratios: 2 and 0.5 give 1, where the arithmetic mean would give 1.25. It works
// through logarithms, so the values must be greater than 0.
double GeometricMean(const std::vector<double>& values) {
    double logSum = 0;
    for (double value : values) logSum += std::log(value);
    return values.empty() ? NAN : std::exp(logSum / static_cast<double>(values.size()));
}

// samples[workload][allocator][round]
using Samples = std::vector<std::vector<std::vector<Sample>>>;

// Median over rounds of a / b, per round, for a field of the samples.
double MedianRatio(const std::vector<Sample>& a, const std::vector<Sample>& b, double Sample::*field) {
    std::vector<double> ratios;
    // Entry r of both vectors comes from the same round, so the two runs saw similar background
    // load. With a = 2, 6, 3 and b = 1, 2, 3 the ratios are 2, 3, 1 and the median is 2.
    for (std::size_t r = 0; r < std::min(a.size(), b.size()); ++r) ratios.push_back(a[r].*field / b[r].*field);
    return Median(ratios);
}

double MedianOf(const std::vector<Sample>& samples, double Sample::*field) {
    std::vector<double> values;
    for (const Sample& sample : samples) values.push_back(sample.*field);
    return Median(values);
}

// The ratios printed for each workload, in column order.
struct Ratios {
    double time[3];  // pool/stock, mimalloc/stock, pool/mimalloc
    double peak[3];
};

// pool/mimalloc is a median of its own per-round ratios, so it need not equal the quotient of the
// two columns before it.
Ratios RatiosOf(const std::vector<std::vector<Sample>>& byAllocator) {
    const auto& stock = byAllocator[kStock];
    const auto& pool = byAllocator[kPool];
    const auto& mimalloc = byAllocator[kMimalloc];
    return Ratios{{MedianRatio(pool, stock, &Sample::seconds), MedianRatio(mimalloc, stock, &Sample::seconds),
                   MedianRatio(pool, mimalloc, &Sample::seconds)},
                  {MedianRatio(pool, stock, &Sample::peakBytes), MedianRatio(mimalloc, stock, &Sample::peakBytes),
                   MedianRatio(pool, mimalloc, &Sample::peakBytes)}};
}

void PrintHeader() {
    std::printf("%-24s %8s %8s %8s | %9s %9s %9s | %6s %6s %6s | %9s %9s %9s\n", "workload", "stock ms",
                "pool ms", "mi ms", "pool/stk", "mi/stk", "pool/mi", "stkMiB", "poolMiB", "miMiB", "pool/stk",
                "mi/stk", "pool/mi");
}

void PrintRow(const char* name, const std::vector<std::vector<Sample>>& byAllocator, const Ratios& ratios) {
    // Seconds are printed as milliseconds and bytes as MiB. The widths follow PrintHeader's, where
    // a ratio's 8 digits and its "x" fill a column of 9.
    std::printf("%-24s %8.1f %8.1f %8.1f | %8.3fx %8.3fx %8.3fx | %6.1f %6.1f %6.1f | %8.3fx %8.3fx %8.3fx\n", name,
                MedianOf(byAllocator[kStock], &Sample::seconds) * 1e3,
                MedianOf(byAllocator[kPool], &Sample::seconds) * 1e3,
                MedianOf(byAllocator[kMimalloc], &Sample::seconds) * 1e3, ratios.time[0], ratios.time[1],
                ratios.time[2], MedianOf(byAllocator[kStock], &Sample::peakBytes) / 1048576.0,
                MedianOf(byAllocator[kPool], &Sample::peakBytes) / 1048576.0,
                MedianOf(byAllocator[kMimalloc], &Sample::peakBytes) / 1048576.0, ratios.peak[0], ratios.peak[1],
                ratios.peak[2]);
}

// Averages each ratio column over the rows. The blank fields stand in for the columns of absolute
// figures, which have no meaningful mean: three of width 8 with two spaces make 26, and three of
// width 6 make 20.
void PrintMeans(const char* name, const std::vector<Ratios>& rows) {
    double time[3], peak[3];
    for (int column = 0; column < 3; ++column) {
        std::vector<double> times, peaks;
        for (const Ratios& row : rows) {
            times.push_back(row.time[column]);
            peaks.push_back(row.peak[column]);
        }
        time[column] = GeometricMean(times);
        peak[column] = GeometricMean(peaks);
    }
    std::printf("%-24s %26s | %8.3fx %8.3fx %8.3fx | %20s | %8.3fx %8.3fx %8.3fx\n", name, "", time[0], time[1],
                time[2], "", peak[0], peak[1], peak[2]);
}

void PrintReport(const Samples& samples, int rounds) {
    std::printf("\nCPU time of one run and peak RSS of its process, medians over %d rounds; ratios are\n"
                "medians of per-round ratios. stock: realloc/free; pool: the VM pool (with the runner's\n"
                "heap tuning); mi: the stock allocator with %s preloaded.\n\n",
                rounds, kMimallocLibrary);
    PrintHeader();
    std::vector<Ratios> allocationHeavy, projectBench;
    for (std::size_t w = 0; w < kWorkloadCount; ++w) {
        const Ratios ratios = RatiosOf(samples[w]);
        PrintRow(kWorkloads[w].name, samples[w], ratios);
        // A workload in neither set still gets its row, but enters no mean.
        if (kWorkloads[w].set == WorkloadSet::AllocationHeavy) allocationHeavy.push_back(ratios);
        if (kWorkloads[w].set == WorkloadSet::ProjectBench) projectBench.push_back(ratios);
    }
    std::printf("geometric means:\n");
    PrintMeans("  alloc/* (5 scripts)", allocationHeavy);
    PrintMeans("  bench/* (workloads)", projectBench);
    std::vector<Ratios> all(allocationHeavy);
    all.insert(all.end(), projectBench.begin(), projectBench.end());
    PrintMeans("  all but empty", all);
    std::printf("growth/* are not in the means: they measure resizing large blocks alone.\n");
}

// Every run of a workload must give the same checksum under every allocator.
bool ChecksumsAgree(const Samples& samples) {
    // The reference is the stock allocator's first round, so the other stock rounds are checked
    // too. The loops go on after a mismatch, so that each one is printed.
    bool agree = true;
    for (std::size_t w = 0; w < kWorkloadCount; ++w)
        for (const auto& byRound : samples[w])
            for (const Sample& sample : byRound)
                if (sample.checksum != samples[w][kStock][0].checksum) {
                    std::fprintf(stderr, "%s: checksum %s, stock gave %s\n", kWorkloads[w].name,
                                 sample.checksum.c_str(), samples[w][kStock][0].checksum.c_str());
                    agree = false;
                }
    return agree;
}

int RunParent(int rounds, int cpu) {
    // The workload and allocator levels exist from the start; each round then adds one sample to
    // every inner vector, which keeps index r the same round throughout.
    Samples samples(kWorkloadCount, std::vector<std::vector<Sample>>(kAllocatorCount));
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t w = 0; w < kWorkloadCount; ++w) {
            for (int i = 0; i < kAllocatorCount; ++i) {
                // For workload 0, round 0 runs stock, pool, mimalloc and round 1 runs pool,
                // mimalloc, stock. Adding w also shifts the order from one workload to the next,
                // so no allocator is always first.
                const Allocator allocator = static_cast<Allocator>((i + round + static_cast<int>(w)) % kAllocatorCount);
                Sample sample;
                // One failed child ends the whole benchmark without a report, since the ratios
                // need a sample from each allocator in each round.
                if (!Measure(w, allocator, cpu, &sample)) {
                    std::fprintf(stderr, "%s under %s: the child failed%s\n", kWorkloads[w].name,
                                 kAllocatorNames[allocator],
                                 allocator == kMimalloc ? " (is libmimalloc2.0 installed?)" : "");
                    return 1;
                }
                samples[w][allocator].push_back(sample);
            }
        }
        // Progress goes to stderr, which leaves stdout to the report.
        std::fprintf(stderr, "round %d of %d done\n", round + 1, rounds);
        std::fflush(stderr);
    }
    PrintReport(samples, rounds);
    return ChecksumsAgree(samples) ? 0 : 1;
}

// The value of --name=value, or null.
const char* Option(int argc, char** argv, const char* name) {
    const std::size_t length = std::strlen(name);
    // The '=' must follow the name directly, so "--cpu" does not match "--cpus=2". The first match
    // wins, and the result points into argv.
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], name, length) == 0 && argv[i][length] == '=') return argv[i] + length + 1;
    return nullptr;
}

// Accepts a null name, which Option gives when the option is absent, and answers kAllocatorCount
// for it as for an unknown name.
Allocator AllocatorNamed(const char* name) {
    for (int i = 0; i < kAllocatorCount; ++i)
        if (name != nullptr && std::strcmp(name, kAllocatorNames[i]) == 0) return static_cast<Allocator>(i);
    return kAllocatorCount;
}

}  // namespace

int main(int argc, char** argv) {
    // Tested first: a process started by ExecChild must run its one workload and not become a
    // parent itself.
    if (const char* child = Option(argc, argv, "--child")) {
        const std::size_t workload = std::strtoul(child, nullptr, 10);
        const Allocator allocator = AllocatorNamed(Option(argc, argv, "--allocator"));
        // Both values are used as indices or cases after this, so a number or name out of range
        // ends the child with status 2.
        if (workload >= kWorkloadCount || allocator == kAllocatorCount) return 2;
        return RunChild(kWorkloads[workload], allocator);
    }
    const char* rounds = Option(argc, argv, "--rounds");
    const char* cpu = Option(argc, argv, "--cpu");
    // Text that is not a number reads as 0 rounds and is raised to 1, so each workload has at
    // least one sample. Without --cpu, -1 leaves the children unpinned.
    return RunParent(rounds != nullptr ? std::max(1, std::atoi(rounds)) : 5, cpu != nullptr ? std::atoi(cpu) : -1);
}
