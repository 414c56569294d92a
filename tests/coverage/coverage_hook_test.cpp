// Coverage's hook shared with a front end's on the same threads: the owner
// hears every event of its mask whatever coverage's part is, and coverage
// counts the same with an owner that stops the script as without one.
#include "coverage/coverage_hook.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coverage_fixture.h"
#include "vm/vm_threads.h"

extern "C" {
#include <lauxlib.h>
}

namespace {

using OrvaneTest::ChunkRecord;

constexpr int kFullMask = LUA_MASKCALL | LUA_MASKRET | LUA_MASKLINE;

// A front end that watches every line of every thread and, like a console
// at a stop, runs Lua code inside its hook at each line of the counted file.
std::vector<int> heardLines;
std::string countedSource;

int OwnerMaskFor(lua_State*, void*) { return kFullMask; }

void OwnerHook(lua_State* L, lua_Debug* ar) {
    if (ar->event == LUA_HOOKCOUNT) return Qel::ServeInterrupts(L, ar);
    if (ar->event != LUA_HOOKLINE) return;
    lua_getinfo(L, "S", ar);
    if (countedSource != ar->source) return;
    heardLines.push_back(ar->currentline);
    luaL_dostring(L, "stopped = (stopped or 0) + 1");  // what a console's print runs
}

void OwnerSwitch(lua_State*, lua_State* to, bool, void*) { Qel::SetThreadHook(to, OwnerHook, kFullMask); }

const Qel::HookOwner kOwner = {OwnerHook, OwnerMaskFor, OwnerSwitch, nullptr};

class SharedHookTest : public OrvaneTest::CoverageTest {
protected:
    void TearDown() override {
        Qel::RemoveHookOwner(&kOwner);
        CoverageTest::TearDown();
    }
    // Runs the script with coverage, the owner or both; returns the counts
    // of the counted file (empty without coverage).
    ChunkRecord RunCounted(bool withCoverage, bool withOwner) {
        const std::string counted = Script("counted.lua",
                                           "local lib = dofile(LibraryPath)\n"          // 1
                                           "local function twice(x)\n"                 // 2
                                           "  return lib.double(x) + lib.double(x)\n"  // 3
                                           "end\n"                                     // 4
                                           "local co = coroutine.wrap(function()\n"    // 5
                                           "  coroutine.yield(twice(1))\n"             // 6
                                           "  return twice(2)\n"                       // 7
                                           "end)\n"                                    // 8
                                           "co()\n"                                    // 9
                                           "return co() + twice(3)\n");                // 10
        const std::string library = Script("vendor/lib.lua",
                                           "return { double = function(x)\n"
                                           "  local y = x * 2\n"
                                           "  return y\n"
                                           "end }\n");
        countedSource = "@" + counted;
        heardLines.clear();
        Qel::Coverage::Settings settings;
        settings.excludePatterns = {"vendor/**"};  // coverage's part changes as calls come and go
        if (withCoverage) Start(settings);
        if (withOwner) {
            Qel::AddHookOwner(&kOwner);
            Qel::SetThreadHook(L, OwnerHook, kFullMask);
        }
        EXPECT_EQ(Run("LibraryPath = '" + library + "' assert(dofile('" + counted + "') == 20)"), "");
        if (withOwner) {
            Qel::SetThreadHook(L, OwnerHook, 0);
            Qel::RemoveHookOwner(&kOwner);
        }
        if (!withCoverage) return ChunkRecord();
        const ChunkRecord record = Written()[counted];
        Qel::Coverage::Stop();
        return record;
    }
};

TEST_F(SharedHookTest, TheOwnerMissesNoLineAndCoverageNoCount) {
    RunCounted(false, true);
    const std::vector<int> ownerAlone = heardLines;
    const ChunkRecord coverageAlone = RunCounted(true, false);
    const ChunkRecord shared = RunCounted(true, true);
    // Every line the script runs, in order, the coroutine's included.
    EXPECT_EQ(ownerAlone, (std::vector<int>{1, 4, 5, 8, 5, 9, 6, 3, 10, 7, 3, 3}));
    EXPECT_EQ(heardLines, ownerAlone);
    EXPECT_EQ(shared.lines, coverageAlone.lines);
    EXPECT_EQ(shared.calls, coverageAlone.calls);
    EXPECT_EQ(coverageAlone.lines.at(3), 3u);
    EXPECT_EQ(Eval("stopped"), "24");  // the owner's stops of both runs with it
}

}  // namespace
