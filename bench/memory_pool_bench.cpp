// The VM memory pool against Lua's stock allocator (realloc/free, as
// lauxlib's): allocation-heavy Lua workloads, each on a fresh state over a
// fresh pool and over the stock allocator, side by side in one run. Prints
// time ratios (pool/stock) with their geometric mean, and peak-memory ratios.
// A measurement, not a test: nothing here asserts on time.
//
// By default every benchmark runs 10 repetitions of at least 0.1 s each,
// randomly interleaved, so that both allocators see the same background load
// (the machine may be busy with other work); the same flags on the command
// line override these defaults.
#include "host/memory_pool.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <map>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

namespace {

struct Workload {
    const char* name;
    const char* source;  // a chunk that returns a checksum
};

const Workload kWorkloads[] = {
    {"binary_trees", R"lua(
local function BottomUpTree(depth)
  if depth > 0 then
    depth = depth - 1
    local left, right = BottomUpTree(depth), BottomUpTree(depth)
    return { left, right }
  end
  return { }
end
local function ItemCheck(tree)
  if tree[1] then return 1 + ItemCheck(tree[1]) + ItemCheck(tree[2]) end
  return 1
end
local mindepth, maxdepth = 4, 13
local check = ItemCheck(BottomUpTree(maxdepth + 1))
local longlived = BottomUpTree(maxdepth)
for depth = mindepth, maxdepth, 2 do
  for i = 1, 2 ^ (maxdepth - depth + mindepth) do
    check = check + ItemCheck(BottomUpTree(depth))
  end
end
return check + ItemCheck(longlived)
)lua"},
    {"string_building", R"lua(
local words = {}
for i = 1, 256 do words[i] = string.char(97 + i % 26) .. string.rep("xy", i % 7) end
local n, parts, kept, lines = 0, {}, {}, 0
for i = 1, 80000 do
  parts[#parts + 1] = words[i % 256 + 1] .. "=" .. words[(i * 7) % 256 + 1] .. ";"
  if #parts == 16 then
    local line = table.concat(parts)
    lines = lines + 1
    n = n + #line:sub(5, 60) + #line:upper()
    kept[lines % 2000 + 1] = line
    parts = {}
  end
end
local grown = {}
for i = 1, 40000 do
  local slot = i % 1000 + 1
  local text = (grown[slot] or "") .. words[i % 256 + 1] .. words[(i * 3) % 256 + 1]
  grown[slot] = #text < 300 and text or nil
  n = n + #text
end
for _, s in pairs(kept) do n = n + #s end
return n
)lua"},
    {"table_churn", R"lua(
local keys = {}
for i = 1, 64 do keys[i] = "k" .. i end
local ring, total = {}, 0
for round = 1, 6000 do
  local hash, array = {}, {}
  for i = 1, 64 do hash[keys[i]] = i end
  for i = 1, 48 do array[i] = i end
  for i = 1, 64, 2 do hash[keys[i]] = nil end
  for _, v in pairs(hash) do total = total + v end
  ring[round % 1000 + 1] = { hash = hash, array = array, x = round }
  total = total + #array
end
return total
)lua"},
    {"closures", R"lua(
local function Counter(start)
  local n = start
  return function(d) n = n + d return n end
end
local ring, sum = {}, 0
for i = 1, 200000 do
  local counter = Counter(i)
  sum = sum + counter(1) + counter(2)
  local add = function(x) return x + i end
  sum = sum + add(i)
  ring[i % 20000 + 1] = counter
end
return sum
)lua"},
    {"coroutines", R"lua(
local function Producer(n)
  return coroutine.create(function()
    for i = 1, n do coroutine.yield(i) end
  end)
end
local ring, sum = {}, 0
for i = 1, 20000 do
  local co = Producer(4)
  while true do
    local _, v = coroutine.resume(co)
    if coroutine.status(co) == "dead" then break end
    sum = sum + v
  end
  local waiting = Producer(1)
  coroutine.resume(waiting)
  ring[i % 2000 + 1] = waiting  -- suspended coroutines stay alive for a while
end
return sum
)lua"},
};

// Lua's stock allocator, as lauxlib's.
void* StockAlloc(void*, void* ptr, std::size_t, std::size_t nsize) {
    if (nsize == 0) {
        std::free(ptr);
        return nullptr;
    }
    return std::realloc(ptr, nsize);
}

// A pool never gives its chunks back, and a fresh pool would get fresh pages
// from the system on every run. The benchmark collects the chunks of its pools
// and, once the state that used them is closed, hands them to the next pool,
// so that both allocators are measured on memory the process already holds,
// as in a long-running host (the stock allocator's heap keeps its pages too).
constexpr std::size_t kMaxChunks = 4096;
void* usedChunks[kMaxChunks];
std::size_t usedChunkCount = 0;
void* spareChunks[kMaxChunks];
std::size_t spareChunkCount = 0;

void* CollectedChunk(std::size_t size) {
    if (usedChunkCount == kMaxChunks) return nullptr;
    void* chunk = spareChunkCount > 0 ? spareChunks[--spareChunkCount] : std::malloc(size);
    if (chunk != nullptr) usedChunks[usedChunkCount++] = chunk;
    return chunk;
}

void RecycleCollectedChunks() {
    while (usedChunkCount > 0) spareChunks[spareChunkCount++] = usedChunks[--usedChunkCount];
}

// Peak memory of one run, in bytes. For the pool: its usage (chunks plus
// large blocks), seen after every call. For the stock allocator: the bytes Lua
// holds, from the sizes Lua passes; heapPeak adds malloc's own per-block
// overhead where the C library can tell it (glibc), for comparison.
struct Peaks {
    double peak = 0;
    double heapPeak = 0;
};

struct PoolTracker {
    Qel::MemoryPool* pool;
    int peak;
};

void* PoolPeakAlloc(void* ud, void* ptr, std::size_t osize, std::size_t nsize) {
    PoolTracker* tracker = static_cast<PoolTracker*>(ud);
    void* block = Qel::LuaPoolAlloc(tracker->pool, ptr, osize, nsize);
    tracker->peak = std::max(tracker->peak, Qel::PoolMemoryUsage(tracker->pool));
    return block;
}

struct StockTracker {
    std::size_t live = 0;
    std::size_t peak = 0;
    std::size_t heapLive = 0;
    std::size_t heapPeak = 0;
};

// Heap bytes behind a block: its usable size plus the chunk header.
std::size_t HeapBytes(void* block, [[maybe_unused]] std::size_t size) {
    if (block == nullptr) return 0;
#if defined(__GLIBC__)
    return malloc_usable_size(block) + sizeof(std::size_t);
#else
    return size;
#endif
}

void* StockPeakAlloc(void* ud, void* ptr, std::size_t osize, std::size_t nsize) {
    StockTracker* tracker = static_cast<StockTracker*>(ud);
    const std::size_t oldHeap = HeapBytes(ptr, osize);
    void* block = StockAlloc(nullptr, ptr, osize, nsize);
    if (block == nullptr && nsize != 0) return nullptr;  // nothing changed
    tracker->live = tracker->live - osize + nsize;
    tracker->peak = std::max(tracker->peak, tracker->live);
    tracker->heapLive = tracker->heapLive - oldHeap + HeapBytes(block, nsize);
    tracker->heapPeak = std::max(tracker->heapPeak, tracker->heapLive);
    return block;
}

// Opens the libraries and runs the workload on L, then closes L. Returns
// false with the message when the chunk fails.
bool RunOnState(lua_State* L, const Workload& workload, double* checksum, std::string* error) {
    if (L == nullptr) {
        *error = "no Lua state";
        return false;
    }
    luaL_openlibs(L);
    bool ran = luaL_loadbuffer(L, workload.source, std::strlen(workload.source), workload.name) == 0 &&
               lua_pcall(L, 0, 1, 0) == 0;
    if (ran) {
        *checksum = lua_tonumber(L, -1);
    } else {
        const char* message = lua_tostring(L, -1);
        *error = message != nullptr ? message : "error without a message";
    }
    lua_close(L);
    return ran;
}

enum class Allocator { Pool, Stock };

// One run of the workload on a fresh state over the given allocator (for the
// pool, over a fresh pool, whose small record stays allocated as every pool's
// does); with peaks non-null, through the allocator's tracking wrapper.
bool RunOnce(Allocator allocator, const Workload& workload, Peaks* peaks, double* checksum,
             std::string* error) {
    if (allocator == Allocator::Stock) {
        StockTracker tracker;
        lua_State* L = peaks != nullptr ? lua_newstate(StockPeakAlloc, &tracker)
                                        : lua_newstate(StockAlloc, nullptr);
        const bool ran = RunOnState(L, workload, checksum, error);
        if (peaks != nullptr) {
            peaks->peak = static_cast<double>(tracker.peak);
            peaks->heapPeak = static_cast<double>(tracker.heapPeak);
        }
        return ran;
    }
    PoolTracker tracker{Qel::CreateMemoryPool(), 0};
    if (tracker.pool == nullptr) {
        *error = "no pool";
        return false;
    }
    lua_State* L = peaks != nullptr ? lua_newstate(PoolPeakAlloc, &tracker)
                                    : lua_newstate(Qel::LuaPoolAlloc, tracker.pool);
    const bool ran = RunOnState(L, workload, checksum, error);
    if (peaks != nullptr) peaks->peak = peaks->heapPeak = tracker.peak;
    RecycleCollectedChunks();
    return ran;
}

std::string BenchmarkName(const Workload& workload, Allocator allocator) {
    return std::string(workload.name) + (allocator == Allocator::Pool ? "/pool" : "/stock");
}

// Measured once per benchmark, in an untimed run before its first repetition.
std::map<std::string, Peaks> peaksByName;
// The checksum of each workload's first run; every run must give the same.
std::map<std::string, double> expectedChecksums;

void BenchWorkload(benchmark::State& state, const Workload* workload, Allocator allocator) {
    const std::string name = BenchmarkName(*workload, allocator);
    double checksum = 0;
    std::string error;
    if (peaksByName.count(name) == 0) {
        Peaks peaks;
        if (!RunOnce(allocator, *workload, &peaks, &checksum, &error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        peaksByName[name] = peaks;
        expectedChecksums.emplace(workload->name, checksum);
    }
    bool failed = false;
    for (auto _ : state) {
        if (!RunOnce(allocator, *workload, nullptr, &checksum, &error)) {
            state.SkipWithError(error.c_str());
            failed = true;
            break;
        }
        benchmark::DoNotOptimize(checksum);
    }
    if (failed) return;
    if (checksum != expectedChecksums[workload->name]) {
        state.SkipWithError("the checksum differs between runs");
        return;
    }
    const Peaks& peaks = peaksByName[name];
    state.counters["peak"] =
        benchmark::Counter(peaks.peak, benchmark::Counter::kDefaults, benchmark::Counter::kIs1024);
    state.counters["heap_peak"] = benchmark::Counter(peaks.heapPeak, benchmark::Counter::kDefaults,
                                                     benchmark::Counter::kIs1024);
}

// The console report; it also keeps the CPU time of every repetition of each
// benchmark, in the order of repetition index, for the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            timesByName[run.run_name.function_name].push_back(run.GetAdjustedCPUTime());
        }
    }

    std::map<std::string, std::vector<double>> timesByName;
};

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double GeometricMean(const std::vector<double>& values) {
    double logSum = 0;
    for (double value : values) logSum += std::log(value);
    return std::exp(logSum / static_cast<double>(values.size()));
}

double Min(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }
double Max(const std::vector<double>& values) { return *std::max_element(values.begin(), values.end()); }

// Per workload: the time ratio of the medians, the ratio of the fastest runs
// (the least disturbed by other load on the machine), the range of the ratios
// of repetitions paired by index, and the peak-memory ratios; then their
// geometric means (the range from the geometric mean of each repetition index).
void PrintRatioTable(const std::map<std::string, std::vector<double>>& timesByName) {
    std::printf("\nPool / stock allocator, CPU time per run. median: ratio of the medians; best:\n"
                "ratio of the fastest runs; spread: [min, max] of the ratios of repetitions paired\n"
                "by index. peak: pool chunks + large blocks against the bytes Lua requested from\n"
                "the stock allocator; heap: against those bytes plus malloc's per-block overhead.\n");
    std::printf("%-16s %7s %7s %15s %4s %9s %9s %9s %7s %7s\n", "workload", "median", "best", "spread",
                "reps", "pool MiB", "stock MiB", "heap MiB", "peak", "heap");
    std::vector<double> medianRatios, bestRatios, peakRatios, heapRatios;
    std::vector<std::vector<double>> pairedRatios;  // [workload][repetition]
    for (const Workload& workload : kWorkloads) {
        const std::string poolName = BenchmarkName(workload, Allocator::Pool);
        const std::string stockName = BenchmarkName(workload, Allocator::Stock);
        const auto pool = timesByName.find(poolName);
        const auto stock = timesByName.find(stockName);
        if (pool == timesByName.end() || stock == timesByName.end()) continue;
        const std::vector<double>& poolTimes = pool->second;
        const std::vector<double>& stockTimes = stock->second;
        std::vector<double> paired;
        for (std::size_t i = 0; i < std::min(poolTimes.size(), stockTimes.size()); ++i)
            paired.push_back(poolTimes[i] / stockTimes[i]);
        const Peaks& poolPeaks = peaksByName[poolName];
        const Peaks& stockPeaks = peaksByName[stockName];
        medianRatios.push_back(Median(poolTimes) / Median(stockTimes));
        bestRatios.push_back(Min(poolTimes) / Min(stockTimes));
        peakRatios.push_back(poolPeaks.peak / stockPeaks.peak);
        heapRatios.push_back(poolPeaks.peak / stockPeaks.heapPeak);
        pairedRatios.push_back(paired);
        std::printf("%-16s %6.3fx %6.3fx  [%5.3f, %5.3f] %4zu %9.2f %9.2f %9.2f %6.3fx %6.3fx\n",
                    workload.name, medianRatios.back(), bestRatios.back(), Min(paired), Max(paired),
                    paired.size(), poolPeaks.peak / 1048576.0, stockPeaks.peak / 1048576.0,
                    stockPeaks.heapPeak / 1048576.0, peakRatios.back(), heapRatios.back());
    }
    if (medianRatios.empty()) return;
    std::size_t repetitions = pairedRatios[0].size();
    for (const auto& paired : pairedRatios) repetitions = std::min(repetitions, paired.size());
    std::vector<double> geometricMeans;
    for (std::size_t i = 0; i < repetitions; ++i) {
        std::vector<double> column;
        for (const auto& paired : pairedRatios) column.push_back(paired[i]);
        geometricMeans.push_back(GeometricMean(column));
    }
    std::printf("%-16s %6.3fx %6.3fx  [%5.3f, %5.3f] %4zu %29s %6.3fx %6.3fx\n", "geometric mean",
                GeometricMean(medianRatios), GeometricMean(bestRatios), Min(geometricMeans),
                Max(geometricMeans), repetitions, "", GeometricMean(peakRatios),
                GeometricMean(heapRatios));
}

bool HasFlag(int argc, char** argv, const char* prefix) {
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], prefix, std::strlen(prefix)) == 0) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    char repetitions[] = "--benchmark_repetitions=10";
    char minTime[] = "--benchmark_min_time=0.1";
    char interleaving[] = "--benchmark_enable_random_interleaving=true";
    if (!HasFlag(argc, argv, "--benchmark_repetitions")) args.push_back(repetitions);
    if (!HasFlag(argc, argv, "--benchmark_min_time")) args.push_back(minTime);
    if (!HasFlag(argc, argv, "--benchmark_enable_random_interleaving")) args.push_back(interleaving);
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;

    Qel::SetChunkSource(CollectedChunk);
    for (const Workload& workload : kWorkloads) {
        for (Allocator allocator : {Allocator::Pool, Allocator::Stock}) {
            benchmark::RegisterBenchmark(BenchmarkName(workload, allocator).c_str(), BenchWorkload,
                                         &workload, allocator)
                ->Unit(benchmark::kMillisecond);
        }
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintRatioTable(reporter.timesByName);
    benchmark::Shutdown();
    return 0;
}
