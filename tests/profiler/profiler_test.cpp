// The profiler in the host: spans of frames, ticks, loads and stops with
// the pool's exact byte counts, samples in the functions that run, and the
// statuses of the calls a host makes.
#include "profiler/profiler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

extern "C" {
#include <lua.h>
}

#include "orvane/OrvaneExtensions.h"
#include "orvane/common/tick_mgr.h"
#include "host/memory_pool.h"
#include "support/host_fixture.h"

namespace {

using Qel::Profiler::CProfileData;
using Qel::Profiler::Frame;
using Qel::Profiler::SpanKind;

class ProfilerTest : public OrvaneTest::HostTest {
protected:
    void TearDown() override {
        Qel::StopProfile(host);
        RunLua("for _, id in ipairs(ticks or {}) do UnRegisterLuaTick(id) end");
        OrvaneTest::HostTest::TearDown();
    }
    const CProfileData& Data() { return *Qel::Profiler::CurrentData(); }
    std::string LabelOf(const Qel::Profiler::Span& span) { return Data().Frames()[span.label].name; }
    Qel::PoolCounters Counters() {
        void* pool = nullptr;
        lua_getallocf(L, &pool);
        return Qel::ReadPoolCounters(static_cast<Qel::MemoryPool*>(pool));
    }
    // The spans of kind, in the order they ended.
    std::vector<Qel::Profiler::Span> SpansOf(SpanKind kind) {
        std::vector<Qel::Profiler::Span> found;
        for (const auto& span : Data().spans)
            if (span.kind == kind) found.push_back(span);
        return found;
    }
    // Profiles run() while the spinning functions of a test (which read the
    // global SpinSeconds, as busyNativeSeconds does) spin 30 ms, then twice
    // as long, up to five times, until enough() holds of the profile. A
    // loaded machine (two cores, the tests under Wine) wakes the sampler
    // late and seldom, so how many samples a spin gets varies; what each
    // sample says does not, and the tests check it on the last profile.
    template <typename Run, typename Enough>
    void ProfileUntil(Run run, Enough enough) {
        double seconds = 0.03;
        for (int attempt = 0; attempt < 5; ++attempt, seconds *= 2) {
            lua_pushnumber(L, seconds);
            lua_setglobal(L, "SpinSeconds");
            busyNativeSeconds = seconds;
            ASSERT_EQ(Qel::StartProfile(host, nullptr), Qel::kProfileOk);
            run();
            ASSERT_EQ(Qel::StopProfile(host), Qel::kProfileOk);
            if (enough()) return;
        }
    }
    std::int64_t SampledNs() {
        std::int64_t total = 0;
        for (const auto& sample : Data().samples) total += sample.weightNs;
        return total;
    }
    static inline double busyNativeSeconds = 0.02;

public:
    static double BusyNativeSeconds() { return busyNativeSeconds; }

protected:

    // The innermost Lua function of each sample (native frames are left out:
    // a sample that the system delayed may show as native code) and the name
    // of the span heading it.
    std::vector<std::pair<std::string, std::string>> SampledFunctions() {
        std::vector<std::pair<std::string, std::string>> names;
        for (const auto& sample : Data().samples) {
            std::string function, head;
            for (std::uint32_t node = sample.node; node != 0; node = Data().Nodes()[node].parent) {
                const Frame& frame = Data().FrameOf(node);
                if (frame.kind == Frame::Kind::kSpan) head = frame.name;
                if (frame.kind == Frame::Kind::kLua && function.empty()) function = frame.name;
            }
            names.push_back({function, head});
        }
        return names;
    }
};

// A frame whose one tick allocates: the tick's bytes are the frame's, and
// both are the pool's counters across the Update.
TEST_F(ProfilerTest, FramesAndTicksAreSpansWithThePoolsBytes) {
    ASSERT_EQ(RunLua("ticks = {}\n"
                     "loadstring('kept = {}\\n"
                     "function Grow() for i = 1, 100 do kept[#kept + 1] = {i} end end\\n"
                     "function Idle() local x = 0 for i = 1, 10 do x = x + i end end', '@game.lua')()\n"
                     "ticks[1] = RegisterLuaTickEx(Grow, 0, 'Grower')\n"
                     "ticks[2] = RegisterLuaTick(Idle, 0)"),
              "");
    ASSERT_EQ(Qel::StartProfile(host, nullptr), Qel::kProfileOk);
    const Qel::PoolCounters before = Counters();
    GetTickMgr()->Update(16);
    const Qel::PoolCounters after = Counters();
    ASSERT_EQ(Qel::StopProfile(host), Qel::kProfileOk);

    const auto frames = SpansOf(SpanKind::kFrame);
    const auto ticks = SpansOf(SpanKind::kTick);
    ASSERT_EQ(frames.size(), 1u);
    ASSERT_EQ(ticks.size(), 2u);
    EXPECT_EQ(LabelOf(ticks[0]), "tick Grower");
    EXPECT_EQ(LabelOf(ticks[1]), "tick game.lua:3");  // where Idle is defined
    EXPECT_EQ(frames[0].allocatedBytes, after.allocatedBytes - before.allocatedBytes);
    EXPECT_EQ(frames[0].freedBytes, after.freedBytes - before.freedBytes);
    EXPECT_GT(ticks[0].allocatedBytes, 100u * 16);
    EXPECT_EQ(ticks[1].allocatedBytes, 0u);
    EXPECT_EQ(ticks[0].allocatedBytes + ticks[1].allocatedBytes, frames[0].allocatedBytes);
    EXPECT_LE(frames[0].startNs, ticks[0].startNs);
    EXPECT_LE(ticks[0].endNs, ticks[1].startNs);
    EXPECT_LE(ticks[1].endNs, frames[0].endNs);
    EXPECT_EQ(ticks[0].depth, 1);
}

TEST_F(ProfilerTest, DoStringAndDoFileAreSpansAndStopsAreSpansWithoutSamples) {
    ASSERT_EQ(Qel::StartProfile(host, nullptr), Qel::kProfileOk);
    host->DoString("local t = {} for i = 1, 10 do t[i] = i end");
    host->DoFile("no-such-file.lua");
    host->DoString("adb()\nlocal x = 1");  // the console reads an empty input
    ASSERT_EQ(Qel::StopProfile(host), Qel::kProfileOk);
    std::vector<std::string> labels;
    for (const auto& span : Data().spans) labels.push_back(LabelOf(span));
    const std::vector<std::string> expected = {"DoString local t = {} for i = 1, 10 do t[i] = ...",
                                               "DoFile no-such-file.lua", "debugger stop", "DoString adb()"};
    EXPECT_EQ(labels, expected);
    const auto stops = SpansOf(SpanKind::kStop);
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].depth, 1);
}

// A tick that spins for 30 ms in one function at 1000 Hz: the samples land
// there, under the tick's name, and add up to about the tick's time.
TEST_F(ProfilerTest, SamplesLandInTheRunningFunctionUnderItsTick) {
    ASSERT_EQ(RunLua("ticks = {}\n"
                     "loadstring('function Spin()\\n"
                     "  local stop = os.clock() + SpinSeconds\\n"
                     "  while os.clock() < stop do end\\n"
                     "end', '@spin.lua')()\n"
                     "ticks[1] = RegisterLuaTickEx(Spin, 0, 'Spinner')"),
              "");
    // The first samples wait for the sampler thread to get going (longer
    // under Wine): most of the tick, not all of it.
    auto tickSpan = [this] { return SpansOf(SpanKind::kTick).at(0); };
    ProfileUntil([] { GetTickMgr()->Update(16); },
                 [&] {
                     const auto tick = tickSpan();
                     return Data().samples.size() >= 10 && SampledNs() >= (tick.endNs - tick.startNs) * 6 / 10;
                 });
    const auto sampled = SampledFunctions();
    ASSERT_GE(sampled.size(), 10u);
    const std::int64_t sampledNs = SampledNs();
    for (const auto& name : sampled) {
        EXPECT_EQ(name.first, "Spin");
        EXPECT_EQ(name.second, "tick Spinner");
    }
    const auto tick = tickSpan();
    EXPECT_LE(sampledNs, tick.endNs - tick.startNs);
    EXPECT_GE(sampledNs, (tick.endNs - tick.startNs) * 6 / 10);
}

// With coverage counting every line, each thread hears line events; the
// samples still come at the rate (the count event of an arming can be lost
// on such a thread, and the line events serve it).
TEST_F(ProfilerTest, SamplesKeepTheirRateWhileCoverageCountsEveryLine) {
    ASSERT_EQ(RunLua("loadstring('function Spin()\\n"
                     "  local stop = os.clock() + SpinSeconds * 2\\n"
                     "  while os.clock() < stop do end\\n"
                     "end', '@spin.lua')()"),
              "");
    Qel::OrvaneCoverageSettings coverage = {sizeof coverage, nullptr, 0, nullptr, 0, 1};
    char error[256] = "";
    ASSERT_EQ(Qel::StartCoverage(host, coverage, error, sizeof error), Qel::kCoverageOk) << error;
    auto runSpan = [this] { return SpansOf(SpanKind::kLoad).at(0); };
    ProfileUntil([this] { host->DoString("Spin()"); },
                 [&] {
                     const auto run = runSpan();
                     return Data().samples.size() >= 20 && SampledNs() >= (run.endNs - run.startNs) * 6 / 10;
                 });
    Qel::StopCoverage(host);
    const auto run = runSpan();
    EXPECT_GE(Data().samples.size(), 20u);
    EXPECT_GE(SampledNs(), (run.endNs - run.startNs) * 6 / 10);
}

// Busy for busyNativeSeconds without returning to Lua, as a native binding
// may be.
int BusyNative(lua_State*) {
    const auto stop = std::chrono::steady_clock::now() +
                      std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                          std::chrono::duration<double>(ProfilerTest::BusyNativeSeconds()));
    while (std::chrono::steady_clock::now() < stop) {
    }
    return 0;
}

// The time inside a native function that does not call back into Lua has
// no hook event to be sampled at: it shows as native code under its caller.
TEST_F(ProfilerTest, TimeInANativeCallIsChargedToNativeCodeUnderItsCaller) {
    lua_register(L, "BusyNative", BusyNative);
    // Five calls, so that a sampler thread slow to start on a loaded machine
    // still finds the script in one of them.
    ASSERT_EQ(RunLua("loadstring('function CallsNative() for i = 1, 5 do BusyNative() end end', '@native.lua')()"), "");
    auto nativeNs = [this] {
        std::int64_t total = 0;
        for (const auto& sample : Data().samples) {
            const auto& frame = Data().FrameOf(sample.node);
            const auto& caller = Data().FrameOf(Data().Nodes()[sample.node].parent);
            if (frame.name == "native code" && caller.name == "CallsNative") total += sample.weightNs;
        }
        return total;
    };
    // At least three quarters of one call's time.
    auto enough = [&] { return nativeNs() >= static_cast<std::int64_t>(busyNativeSeconds * 0.75e9); };
    ProfileUntil([this] { host->DoString("CallsNative()"); }, enough);
    EXPECT_TRUE(enough()) << nativeNs() << " ns of native code";
}

// Code that runs in a coroutine is sampled in the coroutine's functions,
// whichever way it was resumed.
TEST_F(ProfilerTest, SamplesLandInCoroutinesForEveryResumePath) {
    ASSERT_EQ(RunLua("loadstring('function Inner()\\n"
                     "  local stop = os.clock() + SpinSeconds\\n"
                     "  while os.clock() < stop do end\\n"
                     "end', '@inner.lua')()\n"
                     "cachedResume = coroutine.resume\n"
                     "earlyWrapped = coroutine.wrap(function() while true do Inner() coroutine.yield() end end)"),
              "");
    const char* const paths[] = {
        "coroutine.resume(coroutine.create(function() Inner() end))",
        "cachedResume(coroutine.create(function() Inner() end))",
        "earlyWrapped()",
        "coroutine.wrap(function() Inner() end)()",
        "coroutine.wrap(function() coroutine.resume(coroutine.create(Inner)) end)()",
    };
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        ProfileUntil([&] { host->DoString(path); }, [this] { return Data().samples.size() >= 5; });
        int inInner = 0, inCoroutine = 0;
        for (const auto& name : SampledFunctions()) inInner += name.first == "Inner" ? 1 : 0;
        for (const auto& sample : Data().samples) inCoroutine += sample.thread != 0 ? 1 : 0;
        const int samples = static_cast<int>(Data().samples.size());
        // The coroutine's start and end may show once each.
        EXPECT_GE(samples, 5);
        EXPECT_GE(inInner, samples - 2);
        EXPECT_GE(inCoroutine, samples - 2);
    }
}

// Releasing the host stops the profile and keeps it; frames of the next
// host are not recorded into it.
TEST_F(ProfilerTest, ReleasingTheHostStopsTheProfileAndKeepsIt) {
    ASSERT_EQ(Qel::StartProfile(host, nullptr), Qel::kProfileOk);
    host->DoString("local x = 1");
    RebuildHost();
    EXPECT_FALSE(Qel::Profiler::IsRunning());
    GetTickMgr()->Update(16);
    ASSERT_NE(Qel::Profiler::CurrentData(), nullptr);
    ASSERT_EQ(Data().spans.size(), 1u);
    EXPECT_EQ(LabelOf(Data().spans[0]), "DoString local x = 1");
    EXPECT_EQ(Qel::StopProfile(host), Qel::kProfileNotRunning);
}

TEST_F(ProfilerTest, StartingTwiceStoppingIdleAndBadOptionsReturnAStatus) {
    EXPECT_EQ(Qel::StopProfile(host), Qel::kProfileNotRunning);
    struct Case {
        const char* what;
        int rate;
        double budget;
        unsigned structSize;
    };
    const Case bad[] = {
        {"negative rate", -1, 0, sizeof(Qel::ProfileOptions)},
        {"absurd rate", 1000000, 0, sizeof(Qel::ProfileOptions)},
        {"negative budget", 1000, -1, sizeof(Qel::ProfileOptions)},
        {"absurd budget", 1000, 1e9, sizeof(Qel::ProfileOptions)},
        {"budget not a number", 1000, std::numeric_limits<double>::quiet_NaN(), sizeof(Qel::ProfileOptions)},
        {"short options", 1000, 0, 4},
    };
    for (const Case& c : bad) {
        SCOPED_TRACE(c.what);
        const Qel::ProfileOptions options = {c.structSize, c.rate, c.budget, 0};
        EXPECT_EQ(Qel::StartProfile(host, &options), Qel::kProfileBadOptions);
        EXPECT_FALSE(Qel::Profiler::IsRunning());
    }
    EXPECT_EQ(Qel::StartProfile(host, nullptr), Qel::kProfileOk);
    EXPECT_EQ(Qel::StartProfile(host, nullptr), Qel::kProfileAlreadyRunning);
    EXPECT_TRUE(Qel::Profiler::IsRunning());
    EXPECT_EQ(Qel::StopProfile(host), Qel::kProfileOk);
    EXPECT_EQ(Qel::StopProfile(host), Qel::kProfileNotRunning);
}

// A file that cannot be written is logged with its path and the reason;
// an unknown extension too. Taking the profile in memory works meanwhile.
TEST_F(ProfilerTest, AProfileThatCannotBeWrittenIsLoggedWithPathAndReason) {
    ASSERT_EQ(Qel::StartProfile(host, nullptr), Qel::kProfileOk);
    host->DoString("local x = 1");
    ASSERT_EQ(Qel::StopProfile(host), Qel::kProfileOk);
    const std::string missing = logDirectory.path() + "/no/such/folder/p.json";
    EXPECT_EQ(Qel::WriteProfile(host, missing.c_str()), Qel::kProfileWriteFailed);
    EXPECT_EQ(Qel::WriteProfile(host, "profile.txt"), Qel::kProfileUnknownFormat);
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[0].rfind("cannot write profile " + missing + ": ", 0), 0u) << log.lines[0];
    EXPECT_NE(log.lines[0].find("No such file"), std::string::npos) << log.lines[0];
    EXPECT_NE(log.lines[1].find(".json, .cpuprofile or .folded"), std::string::npos);
    std::string taken;
    const auto append = [](const char* bytes, size_t length, void* text) {
        static_cast<std::string*>(text)->append(bytes, length);
    };
    EXPECT_EQ(Qel::TakeProfile(host, Qel::kProfileFoldedStacks, append, &taken), Qel::kProfileOk);
    EXPECT_EQ(Qel::TakeProfile(host, 99, append, &taken), Qel::kProfileUnknownFormat);
    const std::string written = logDirectory.path() + "/p.cpuprofile";
    EXPECT_EQ(Qel::WriteProfile(host, written.c_str()), Qel::kProfileOk);
}

}  // namespace
