// The stepping engine driven by a front end of its own, in process: every
// mask it installs goes through the front end, which adds its bits and
// count, and a step over a deeper call drops the line events there unless a
// breakpoint could stop. The console's and the debug server's sessions show
// the rest.
#include "debugger/step_engine.h"

#include <gtest/gtest.h>

#include <climits>
#include <utility>
#include <vector>

#include "base/span_probes.h"
#include "support/host_fixture.h"

namespace {

using Qel::CStepEngine;
using Qel::StepVerdict;

constexpr int kCount = 1000;

// A front end that re-arms a step over at every stop, as a developer
// pressing "next" would, and records what its hook saw.
class StepEngineTest : public OrvaneTest::HostTest, public Qel::IStepFrontEnd {
protected:
    void SetUp() override {
        HostTest::SetUp();
        current = this;
        lua_register(L, "arm", Arm);
        lua_register(L, "mask", Mask);
    }
    void TearDown() override {
        lua_sethook(L, nullptr, 0, 0);
        current = nullptr;
        HostTest::TearDown();
    }

    bool HasBreakPoints() const override { return breakPoints; }
    bool IsBreakPointHit(lua_State*, lua_Debug*) override { return false; }
    void InstallStepHook(lua_State* L, int mask) override {
        lua_sethook(L, Hook, mask | LUA_MASKCOUNT, kCount);
    }

    static void Hook(lua_State* L, lua_Debug* ar) {
        if (ar->event == LUA_HOOKCOUNT) return;
        StepEngineTest* test = current;
        if (ar->event == LUA_HOOKLINE) test->lines.push_back(ar->currentline);
        if (test->engine.OnEvent(L, ar) != StepVerdict::kRunOn) {
            test->stops.push_back(ar->currentline);
            test->engine.StepOver();
        }
    }
    // arm(): the step given by the test, on the calling thread, counted
    // from the Lua function that called arm; the mask and count it armed.
    static int Arm(lua_State* L) {
        current->engine.Anchor(L);
        current->step(current->engine);
        current->armedDepths = {current->engine.GetDepth(), current->engine.GetTargetDepth()};
        return Mask(L);
    }
    // mask(): the hook mask and count as the caller runs under them.
    static int Mask(lua_State* L) {
        lua_pushinteger(L, lua_gethookmask(L));
        lua_pushinteger(L, lua_gethookcount(L));
        return 2;
    }

    static StepEngineTest* current;
    bool breakPoints = false;
    void (*step)(CStepEngine&) = [](CStepEngine& engine) { engine.StepOver(1); };
    char anchorKey = 0;
    CStepEngine engine{L, *this, &anchorKey};
    std::vector<int> lines;
    std::vector<int> stops;
    std::pair<int, int> armedDepths;  // depth and target depth
};

StepEngineTest* StepEngineTest::current = nullptr;

TEST_F(StepEngineTest, EachStepInstallsItsMaskWithTheFrontEndsHookBitsAndCount) {
    struct Case {
        const char* name;
        void (*step)(CStepEngine&);
        bool breakPoints;
        int mask;
        int targetDepth;
    };
    const Case cases[] = {
        {"in", [](CStepEngine& e) { e.StepIn(1); }, false, Qel::kFullHookMask, INT_MAX},
        {"over", [](CStepEngine& e) { e.StepOver(1); }, false, Qel::kFullHookMask, 2},
        {"out", [](CStepEngine& e) { e.StepOut(1); }, false, Qel::kLightHookMask, 1},
        {"out with breakpoints", [](CStepEngine& e) { e.StepOut(1); }, true, Qel::kFullHookMask, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        step = c.step;
        breakPoints = c.breakPoints;
        // f and the chunk are under arm; the hook is removed before the
        // next line can stop.
        EXPECT_EQ(RunLua("local function f() armed, count = arm() debug.sethook() end f()"), "");
        EXPECT_EQ(Eval("armed"), std::to_string(c.mask | LUA_MASKCOUNT));
        EXPECT_EQ(Eval("count"), std::to_string(kCount));
        EXPECT_EQ(armedDepths, std::make_pair(2, c.targetDepth));
    }
}

TEST_F(StepEngineTest, AStepOverRunsADeeperCallWithoutLineEventsUnlessBreakpointsCouldStopThere) {
    const char* const script =
        "local function heavy()\n"          // 1
        "  inHeavy = mask()\n"              // 2
        "end\n"                             // 3
        "arm()\n"                           // 4
        "heavy()\n"                         // 5
        "local after = 1\n";                // 6
    struct Case {
        const char* name;
        bool breakPoints;
        int maskInHeavy;
        std::vector<int> lines;
    };
    const Case cases[] = {
        {"no breakpoints", false, Qel::kLightHookMask, {5, 6}},
        {"breakpoints", true, Qel::kFullHookMask, {5, 2, 3, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        breakPoints = c.breakPoints;
        lines.clear();
        stops.clear();
        EXPECT_EQ(RunLua(script), "");
        lua_sethook(L, nullptr, 0, 0);
        EXPECT_EQ(Eval("inHeavy"), std::to_string(c.maskInHeavy | LUA_MASKCOUNT));
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(stops, (std::vector<int>{5, 6}));  // lines 2 and 3 are deeper
    }
}

}  // namespace

namespace {

// The process counts armed steps (a profile takes no samples while one is):
// each engine counts once whichever step it arms, and no longer once
// disarmed, released or gone.
TEST_F(StepEngineTest, ArmedStepsAreCountedForTheProcess) {
    ASSERT_TRUE(engine.Anchor(L));
    EXPECT_FALSE(Qel::IsAnyStepArmed());
    engine.StepIn(0);
    engine.StepOver(0);
    EXPECT_TRUE(Qel::IsAnyStepArmed());
    {
        CStepEngine other{L, *this, &anchorKey};
        ASSERT_TRUE(other.Anchor(L));
        other.StepOver(0);
        engine.Disarm();
        EXPECT_TRUE(Qel::IsAnyStepArmed());
    }
    EXPECT_FALSE(Qel::IsAnyStepArmed());
    engine.StepIn(0);
    engine.Release(L);
    EXPECT_FALSE(Qel::IsAnyStepArmed());
}

}  // namespace
