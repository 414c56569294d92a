// Script ticks and value lookup, each beside its baseline:
// - one CLuaTick::OnTick against a bare lua_pcall of the same function, and
//   against a pcall with a handler closure made for each call (what firing
//   cost before the VM kept its handler) and against the Lua API calls that
//   a firing cannot avoid; the ratios to the bare call are printed after the
//   table, and bench/ticks_instructions.sh counts instructions under valgrind;
// - a tick manager Update with 10,000 ticks of which 1% are due, against 100
//   ticks all due (the same work if the cost follows the due ticks) and
//   against a loop that walks every tick;
// - GetNumber against the same Lua API calls made directly.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" {
#include <lua.h>
}

#include "median_reporter.h"
#include "orvane/Orvane.h"
extern "C" {
#include <lauxlib.h>
}
#include "orvane/common/tick_mgr.h"
#include "ticks/lua_tick.h"

namespace {

lua_State* HostState() {
    Qel::IOrvane* host = GetOrvaneSingleton();
    return host->GetLuaState();
}

void BM_LuaTickOnTick(benchmark::State& state) {
    Qel::IOrvane* host = GetOrvaneSingleton();
    host->DoString("function f() end benchTick = RegisterLuaTick(f, 4000000000)");
    lua_State* L = host->GetLuaState();
    lua_getfield(L, LUA_GLOBALSINDEX, "benchTick");
    const int id = static_cast<int>(lua_tonumber(L, -1));
    lua_pop(L, 1);
    Qel::CLuaTick* tick = Qel::registeredTicks.Find(id);
    for (auto _ : state) tick->OnTick();
    host->DoString("UnRegisterLuaTick(benchTick)");
}
BENCHMARK(BM_LuaTickOnTick);

void BM_BarePcall(benchmark::State& state) {
    lua_State* L = HostState();
    GetOrvaneSingleton()->DoString("function f() end");
    lua_getfield(L, LUA_GLOBALSINDEX, "f");
    const int functionIndex = lua_gettop(L);
    for (auto _ : state) {
        lua_pushvalue(L, functionIndex);
        lua_pcall(L, 0, 0, 0);
    }
    lua_settop(L, functionIndex - 1);
}
BENCHMARK(BM_BarePcall);

// A bare call with a handler closure made for the call, as tick firing did
// before the VM kept one: the closure is an allocation per firing.
void BM_PcallWithNewHandler(benchmark::State& state) {
    lua_State* L = HostState();
    GetOrvaneSingleton()->DoString("function f() end");
    lua_getfield(L, LUA_GLOBALSINDEX, "f");
    const int functionIndex = lua_gettop(L);
    for (auto _ : state) {
        lua_pushcclosure(L, LuaErrorHandler, 0);
        lua_pushvalue(L, functionIndex);
        lua_pcall(L, 0, 0, functionIndex + 1);
        lua_settop(L, functionIndex);
    }
    lua_settop(L, functionIndex - 1);
}
BENCHMARK(BM_PcallWithNewHandler);

// The Lua API calls that a firing cannot do without (the handler and the
// function fetched from the registry, both checked, the call, the top
// restored), made inline: the floor of OnTick's cost.
void BM_FiringApiFloor(benchmark::State& state) {
    lua_State* L = HostState();
    GetOrvaneSingleton()->DoString("function f() end");
    lua_getfield(L, LUA_GLOBALSINDEX, "f");
    const int fref = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pushcclosure(L, LuaErrorHandler, 0);
    const int href = luaL_ref(L, LUA_REGISTRYINDEX);
    for (auto _ : state) {
        const int top = lua_gettop(L);
        lua_rawgeti(L, LUA_REGISTRYINDEX, href);
        lua_rawgeti(L, LUA_REGISTRYINDEX, fref);
        if (lua_type(L, -1) == LUA_TFUNCTION && lua_type(L, top + 1) == LUA_TFUNCTION)
            lua_pcall(L, 0, 0, top + 1);
        lua_settop(L, top);
    }
    luaL_unref(L, LUA_REGISTRYINDEX, fref);
    luaL_unref(L, LUA_REGISTRYINDEX, href);
}
BENCHMARK(BM_FiringApiFloor);

class CountingTick : public Qel::CTick {
public:
    void OnTick() override { ++fired; }
    std::uint64_t fired = 0;
};

// ticks ticks of interval ms, added in interval groups 1 ms apart, so that
// each 1 ms Update fires one group: ticks / interval of them. 100 are due in
// every variant; the fraction due is 1% at 10,000 ticks, 0.1% at 100,000.
void BM_TickMgrUpdate(benchmark::State& state) {
    const int tickCount = static_cast<int>(state.range(0));
    const int interval = static_cast<int>(state.range(1));
    std::vector<CountingTick> ticks(tickCount);
    Qel::CTickMgr manager;
    const int groupSize = tickCount / interval;
    for (int i = 0; i < tickCount; ++i) {
        if (i > 0 && i % groupSize == 0) manager.Update(1);
        manager.AddTick(interval, &ticks[i]);
    }
    std::uint64_t fired = 0;
    for (auto _ : state) fired += manager.Update(1);
    state.counters["fired/update"] = static_cast<double>(fired) / state.iterations();
}
BENCHMARK(BM_TickMgrUpdate)
    ->Args({100, 1})
    ->Args({10000, 100})
    ->Args({100000, 1000})
    ->ArgNames({"ticks", "interval"});

void BM_TickMgrUpdateNothingDue(benchmark::State& state) {
    std::vector<CountingTick> ticks(10000);
    Qel::CTickMgr manager;
    for (CountingTick& tick : ticks) manager.AddTick(1000000, &tick);
    for (auto _ : state) benchmark::DoNotOptimize(manager.Update(0));
}
BENCHMARK(BM_TickMgrUpdateNothingDue);

// The alternative that the heap avoids: look at every tick at every update
// (here over a compact array, the best case for it). 100 due per update.
void BM_WalkEveryTick(benchmark::State& state) {
    struct Entry { CountingTick* tick; std::uint64_t due; unsigned int interval; };
    const int tickCount = static_cast<int>(state.range(0));
    const unsigned int interval = static_cast<unsigned int>(tickCount / 100);
    std::vector<CountingTick> ticks(tickCount);
    std::vector<Entry> entries;
    for (int i = 0; i < tickCount; ++i) entries.push_back({&ticks[i], interval + i / 100u, interval});
    std::uint64_t now = interval - 1, fired = 0;  // the first group is due next
    for (auto _ : state) {
        ++now;
        for (Entry& entry : entries) {
            if (entry.due > now) continue;
            entry.tick->OnTick();
            entry.due += entry.interval;
            ++fired;
        }
    }
    state.counters["fired/update"] = static_cast<double>(fired) / state.iterations();
}
BENCHMARK(BM_WalkEveryTick)->Arg(10000)->Arg(100000)->ArgName("ticks");

void BM_GetNumber(benchmark::State& state) {
    Qel::IOrvane* host = GetOrvaneSingleton();
    host->DoString("cfg = { speed = 1.5, a = 1, b = 2, c = 3 }");
    for (auto _ : state) benchmark::DoNotOptimize(host->GetNumber("cfg", "speed"));
}
BENCHMARK(BM_GetNumber);

void BM_DirectLuaLookup(benchmark::State& state) {
    lua_State* L = HostState();
    GetOrvaneSingleton()->DoString("cfg = { speed = 1.5, a = 1, b = 2, c = 3 }");
    for (auto _ : state) {
        const int top = lua_gettop(L);
        lua_getfield(L, LUA_GLOBALSINDEX, "cfg");
        lua_pushstring(L, "speed");
        lua_rawget(L, -2);
        benchmark::DoNotOptimize(lua_tonumber(L, -1));
        lua_settop(L, top);
    }
}
BENCHMARK(BM_DirectLuaLookup);

// Fixed runs for counting instructions with callgrind (bench/ticks_instructions.sh
// collects inside one of these at a time). Each sets up outside its loop.
Qel::CLuaTick* BenchTick() {
    GetOrvaneSingleton()->DoString("function f() end benchTick = RegisterLuaTick(f, 4000000000)");
    lua_State* L = HostState();
    lua_getfield(L, LUA_GLOBALSINDEX, "benchTick");
    const int id = static_cast<int>(lua_tonumber(L, -1));
    lua_pop(L, 1);
    return Qel::registeredTicks.Find(id);
}

}  // namespace

extern "C" [[gnu::noinline]] void CountedTickFirings(Qel::CLuaTick* tick, int count) {
    for (int i = 0; i < count; ++i) tick->OnTick();
}

extern "C" [[gnu::noinline]] void CountedBarePcalls(lua_State* L, int functionIndex, int count) {
    for (int i = 0; i < count; ++i) {
        lua_pushvalue(L, functionIndex);
        lua_pcall(L, 0, 0, 0);
    }
}

namespace {

// "--instructions tick N" or "--instructions pcall N".
int RunForCounting(const char* what, int count) {
    Qel::CLuaTick* tick = BenchTick();
    lua_State* L = HostState();
    lua_getfield(L, LUA_GLOBALSINDEX, "f");
    if (std::string(what) == "tick") {
        CountedTickFirings(tick, count);
    } else {
        CountedBarePcalls(L, lua_gettop(L), count);
    }
    lua_pop(L, 1);
    return 0;
}

void PrintRatio(const OrvaneBench::MedianReporter& reporter, const char* name, const char* baseline) {
    const double ratio = reporter.Ratio(name, baseline);
    if (ratio > 0) std::printf("  %-28s %5.2fx %s\n", name, ratio, baseline);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--instructions") return RunForCounting(argv[2], std::atoi(argv[3]));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // CPU time per iteration (the median of the repetitions when there are several).
    OrvaneBench::MedianReporter reporter(OrvaneBench::TimeKind::kCpu);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nTick firing, CPU time per call against a bare lua_pcall:\n");
    PrintRatio(reporter, "BM_LuaTickOnTick", "BM_BarePcall");
    PrintRatio(reporter, "BM_FiringApiFloor", "BM_BarePcall");
    PrintRatio(reporter, "BM_PcallWithNewHandler", "BM_BarePcall");
    benchmark::Shutdown();
    return 0;
}
