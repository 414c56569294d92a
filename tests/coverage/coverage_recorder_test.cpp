// The hook masks a counted thread runs with: lines only while a counted
// function runs, calls (and returns, above a counted function) elsewhere,
// nothing when coverage is off.
#include "coverage/coverage_recorder.h"

#include <gtest/gtest.h>

#include <string>

#include "coverage_fixture.h"

namespace {

using OrvaneTest::ChunkRecord;
using Qel::kAboveCountedMask;
using Qel::kCountingMask;
using Qel::kUncountedMask;

int PushHookMask(lua_State* L) {
    lua_pushinteger(L, lua_gethookmask(L));
    return 1;
}

class CoverageMaskTest : public OrvaneTest::CoverageTest {
protected:
    void SetUp() override {
        CoverageTest::SetUp();
        lua_register(L, "Mask", PushHookMask);
        counted = Script("counted.lua",
                         "function Counted() return Mask() end\n"                         // 1
                         "function CountedCalls(f)\n"                                    // 2
                         "  local inner = f()\n"                                         // 3
                         "  return Mask(), inner\n"                                      // 4
                         "end\n"                                                         // 5
                         "function CountedCatches(f)\n"                                  // 6
                         "  pcall(f)\n"                                                  // 7
                         "  return Mask()\n"                                             // 8
                         "end\n");                                                       // 9
        const std::string excluded = Script("vendor/excluded.lua",
                                            "function Excluded() return Mask() end\n"
                                            "function ExcludedCalls(f) return f() end\n"
                                            "function ExcludedFails() error('no') end\n");
        Qel::Coverage::Settings settings;
        settings.excludePatterns = {"vendor/**"};
        Start(settings);
        ASSERT_EQ(Run("dofile('" + counted + "') dofile('" + excluded + "')"), "");
    }
    // The masks a Lua expression returns, as "a b".
    std::string Masks(const std::string& expression) { return Eval("table.concat({" + expression + "}, ' ')"); }

    std::string counted;
};

TEST_F(CoverageMaskTest, LinesOnlyWhereACountedFunctionRuns) {
    const std::string counting = std::to_string(kCountingMask);
    const std::string above = std::to_string(kAboveCountedMask);
    const std::string uncounted = std::to_string(kUncountedMask);
    struct Case { const char* expression; std::string masks; };
    const Case cases[] = {
        {"Excluded()", uncounted},
        {"Counted()", counting},
        {"ExcludedCalls(Counted)", counting},
        // Below a counted function: returns too, to see control come back.
        {"CountedCalls(Excluded)", counting + " " + above},
        // An error that unwinds past the excluded function: pcall's return brings lines back.
        {"CountedCatches(ExcludedFails)", counting},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        EXPECT_EQ(Masks(c.expression), c.masks);
    }
    const ChunkRecord record = Written()[counted];
    EXPECT_EQ(record.lines.at(4), 1u);  // after the excluded callee returned
    EXPECT_EQ(record.lines.at(8), 1u);  // after the error was caught
}

TEST_F(CoverageMaskTest, NothingIsInstalledWhenCoverageIsOff) {
    ASSERT_EQ(Run("co = coroutine.create(function() coroutine.yield() Counted() end) coroutine.resume(co)"), "");
    EXPECT_NE(lua_gethook(L), nullptr);
    Qel::Coverage::Stop();
    EXPECT_EQ(lua_gethook(L), nullptr);
    // A coroutine that took the hook over from its creator drops it at its next event.
    ASSERT_EQ(Run("coroutine.resume(co)"), "");
    lua_getglobal(L, "co");
    EXPECT_EQ(lua_gethook(lua_tothread(L, -1)), nullptr);
    lua_pop(L, 1);
    RebuildHost();
    EXPECT_EQ(lua_gethook(L), nullptr);
}

}  // namespace
