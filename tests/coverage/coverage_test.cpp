// Coverage runs in-process: what is counted where, in which threads, under
// which names, and what goes wrong how. Each test reads the tracefile it
// made back into counts.
#include "coverage/coverage.h"

#include <gtest/gtest.h>

#include <string>

#include "coverage_fixture.h"
#include "lua/lua_ex.h"
#include "orvane/common/packed_archives.h"
#include "orvane/common/tick_mgr.h"
#include "support/zip_writer.h"
#include "ticks/lua_tick.h"

namespace {

using OrvaneTest::ChunkRecord;
using OrvaneTest::Tracefile;
using Qel::Coverage::Settings;
using Qel::Coverage::StartResult;

using CoverageTest = OrvaneTest::CoverageTest;

// The numbers at the right are the line numbers that the tests below look up, so a line added or
// removed here shifts their expectations. The module defines three functions besides its main
// chunk, one of them nested in M.unused, which no test calls.
const char* const kModule =
    "local M = {}\n"                 // 1
    "function M.used(n)\n"           // 2
    "  local s = 0\n"                // 3
    "  for i = 1, n do\n"            // 4
    "    s = s + i\n"                // 5
    "  end\n"                        // 6
    "  return s\n"                   // 7
    "end\n"                          // 8
    "function M.unused()\n"          // 9
    "  local function inner()\n"     // 10
    "    return 1\n"                 // 11
    "  end\n"                        // 12
    "  return inner()\n"             // 13
    "end\n"                          // 14
    "\n"                             // 15
    "return M\n";                    // 16

TEST_F(CoverageTest, CountsLinesAndCallsAndReportsWhatNeverRanAsZero) {
    const std::string module = Script("module.lua", kModule);
    Start();
    ASSERT_EQ(Run("local M = dofile('" + module + "') M.used(3) M.used(1)"), "");
    const ChunkRecord record = Written()[module];
    EXPECT_EQ(record.calls.at("main chunk"), 1u);
    EXPECT_EQ(record.calls.at("M.used"), 2u);
    EXPECT_EQ(record.calls.at("M.unused"), 0u);
    EXPECT_EQ(record.calls.at("inner"), 0u);  // nested in a function that never ran
    EXPECT_EQ(record.functionLines.at("inner"), 10);
    EXPECT_EQ(record.lines.at(3), 2u);
    EXPECT_EQ(record.lines.at(5), 4u);
    EXPECT_EQ(record.lines.at(11), 0u);
    EXPECT_EQ(record.lines.at(13), 0u);
    // The loop's end and the blank line must be absent from the record, which is different from
    // being listed with a count of 0.
    for (int line : {6, 15}) EXPECT_EQ(record.lines.count(line), 0u) << "line " << line;
}

TEST_F(CoverageTest, AFileLoadedButNeverRunShowsAsUncovered) {
    const std::string module = Script("module.lua", kModule);
    Start();
    // The loaded chunk is only checked by assert and never called, so even its main chunk must
    // stay at zero.
    ASSERT_EQ(Run("package.path = '?' assert(OrvaneLoadFile('" + module + "'))"), "");
    const ChunkRecord record = Written()[module];
    // The four are the main chunk, M.used, M.unused and inner.
    ASSERT_EQ(record.calls.size(), 4u);
    for (const auto& [name, calls] : record.calls) EXPECT_EQ(calls, 0u) << name;
    // Without this check the loop over the lines would pass on an empty record.
    ASSERT_FALSE(record.lines.empty());
    for (const auto& [line, hits] : record.lines) EXPECT_EQ(hits, 0u) << "line " << line;
}

// Every way a coroutine runs: resumed from Lua, through wrap, and from C,
// made before coverage started or after.
TEST_F(CoverageTest, CountsInEveryThreadHoweverItIsResumed) {
    const std::string body = Script("body.lua",
                                    "function Body(n)\n"        // 1
                                    "  for i = 1, n do\n"       // 2
                                    "    coroutine.yield(i)\n"  // 3
                                    "  end\n"                   // 4
                                    "  return n\n"              // 5
                                    "end\n");                   // 6
    // Leaves the Lua global early paused in its first yield, with one of its two rounds still to
    // go. Its call of Body comes before the start and must not be counted.
    ASSERT_EQ(Run("dofile('" + body + "') early = coroutine.create(Body) coroutine.resume(early, 2)"), "");
    // A second early thread, apart from the Lua global of that name and driven from C. The new
    // thread stays on L's stack, which keeps it from being collected until the pop at the end.
    lua_State* early = lua_newthread(L);
    lua_getglobal(early, "Body");
    lua_pushinteger(early, 1);
    ASSERT_EQ(lua_resume(early, 1), LUA_YIELD);
    Start();
    ASSERT_EQ(lua_resume(early, 0), 0);  // made and first resumed before the start
    // The global early yields once more and returns. co yields twice and returns, and the wrapped
    // function yields once and returns.
    ASSERT_EQ(Run("coroutine.resume(early) coroutine.resume(early)\n"
                  "local co = coroutine.create(Body)\n"
                  "coroutine.resume(co, 2) coroutine.resume(co) coroutine.resume(co)\n"
                  "local f = coroutine.wrap(Body) f(1) f()"),
              "");
    // Made and resumed from C after the start, so it covers a thread that coroutine.create and
    // coroutine.wrap never saw.
    lua_State* late = lua_newthread(L);
    lua_getglobal(late, "Body");
    lua_pushinteger(late, 1);
    ASSERT_EQ(lua_resume(late, 1), LUA_YIELD);
    lua_settop(late, 0);
    ASSERT_EQ(lua_resume(late, 0), 0);
    lua_pop(L, 2);  /* the threads */
    const ChunkRecord record = Written()[body];
    EXPECT_EQ(record.calls.at("Body"), 3u);  // the calls made after the start
    // Yields after the start: 1 of the early coroutine, 2, 1 and 1 of the later ones.
    EXPECT_EQ(record.lines.at(3), 5u);
    EXPECT_EQ(record.lines.at(5), 5u);  // every thread's return, the early ones' too
}

TEST_F(CoverageTest, CountsTicks) {
    const std::string ticking = Script("tick.lua",
                                       "ticks = 0\n"
                                       "function OnTick()\n"
                                       "  ticks = ticks + 1\n"
                                       "end\n"
                                       "RegisterLuaTick(OnTick, 0)\n");
    Start();
    ASSERT_EQ(Run("dofile('" + ticking + "')"), "");
    for (int frame = 0; frame < 3; ++frame) GetTickMgr()->Update(16);
    while (!Qel::registeredTicks.IsEmpty()) Qel::DropTick(Qel::registeredTicks.First(), "done");
    const ChunkRecord record = Written()[ticking];
    EXPECT_EQ(record.calls.at("OnTick"), 3u);
    EXPECT_EQ(record.lines.at(3), 3u);
}

TEST_F(CoverageTest, ChunksFromStringsOnlyWhenAskedForAndNamedAsLuaNamesThem) {
    const char* const chunks =
        "loadstring('local x = 1\\nreturn x', '=generated')()\n"
        "loadstring('return 2')()\n";
    // Both passes share one host, so each must stop coverage before the next Start, which would
    // otherwise find it already running.
    for (bool asked : {false, true}) {
        SCOPED_TRACE(asked ? "asked for" : "not asked for");
        Settings settings;
        settings.countStringChunks = asked;
        Start(settings);
        ASSERT_EQ(Run(chunks), "");
        host->DoString("local y = 3");
        const Tracefile written = Written();
        Qel::Coverage::Stop();
        if (!asked) {
            EXPECT_TRUE(written.empty());
            continue;
        }
        // Lua drops the '=' from a chunk name that begins with it, and shows a chunk named by its
        // own source as [string "..."].
        ASSERT_EQ(written.count("generated"), 1u);
        EXPECT_EQ(written.at("generated").lines, (std::map<int, std::uint64_t>{{1, 1}, {2, 1}}));
        EXPECT_EQ(written.count("[string \"return 2\"]"), 1u);
        EXPECT_EQ(written.count("[string \"local y = 3\"]"), 1u);
        // The chunk that ran the others is one too.
        EXPECT_EQ(written.size(), 4u);
    }
}

// The record's key is the path inside the archive, with no trace of the archive's own location.
TEST_F(CoverageTest, NamesPackedChunksAsTheLoaderNamedThem) {
    const std::string archive = output.path() + "/scripts.zip";
    ASSERT_TRUE(OrvaneTest::WriteZip(archive, {{"scripts/packed.lua", "packed = 1\nreturn packed\n", false}}));
    std::string error;
    ASSERT_TRUE(Qel::CPackedArchives::Mount(archive.c_str(), error)) << error;
    host->UsePackedFiles();
    Start();
    EXPECT_EQ(host->DoFile("scripts/packed.lua"), 0);
    const Tracefile written = Written();
    // The file functions and the mount are undone before the checks, because a failing ASSERT
    // returns at once and would leave them in place for later tests.
    luaex_setiofunc(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    Qel::CPackedArchives::UnmountAll();
    ASSERT_EQ(written.count("scripts/packed.lua"), 1u);
    EXPECT_EQ(written.at("scripts/packed.lua").lines.at(1), 1u);
}

// A game may start coverage after its scripts are loaded: a chunk first met
// running is completed from its file when the tracefile is written.
TEST_F(CoverageTest, AChunkLoadedBeforeTheStartIsCompletedFromItsFile) {
    const std::string module = Script("module.lua", kModule);
    ASSERT_EQ(Run("M = dofile('" + module + "')"), "");
    Start();
    ASSERT_EQ(Run("M.used(2)"), "");
    const ChunkRecord record = Written()[module];
    EXPECT_EQ(record.calls.at("M.used"), 1u);
    EXPECT_EQ(record.calls.at("M.unused"), 0u);
    EXPECT_EQ(record.calls.at("inner"), 0u);
    EXPECT_EQ(record.lines.at(5), 2u);
    EXPECT_EQ(record.lines.at(11), 0u);
}

TEST_F(CoverageTest, PatternsChooseTheChunksAndThoseThatMatchNothingAreLogged) {
    const std::string kept = Script("game/ai.lua", "ai = 1\n");
    const std::string excluded = Script("game/vendor/json.lua", "json = 1\n");
    const std::string other = Script("tools/build.lua", "build = 1\n");
    Settings settings;
    settings.includePatterns = {"game/**", "nothing/*.lua"};
    settings.excludePatterns = {"vendor/**", "*.txt"};
    Start(settings);
    ASSERT_EQ(Run("dofile('" + kept + "') dofile('" + excluded + "') dofile('" + other + "')"), "");
    const Tracefile written = Written();
    EXPECT_EQ(written.size(), 1u);
    EXPECT_EQ(written.count(kept), 1u);
    // The log is compared whole, so the two patterns that did match must not appear, and the
    // include comes before the exclude.
    EXPECT_EQ(log.lines, (std::vector<std::string>{
                               "Coverage: the include pattern 'nothing/*.lua' matched no chunk",
                               "Coverage: the exclude pattern '*.txt' matched no chunk"}));
    Written();
    EXPECT_EQ(log.lines.size(), 2u);  // once per run
}

TEST_F(CoverageTest, StartFailuresSayWhyAndInstallNothing) {
    std::string error;
    Settings bad;
    // The first pattern is valid, so the failure has to name the second one and still leave no
    // hook behind.
    bad.excludePatterns = {"ok/*", "scripts/[ab"};
    EXPECT_EQ(Qel::Coverage::Start(L, bad, error), StartResult::kInvalidPattern);
    EXPECT_EQ(error, "coverage pattern 'scripts/[ab' is not valid: '[' without a closing ']'");
    EXPECT_EQ(lua_gethook(L), nullptr);
    EXPECT_FALSE(Qel::Coverage::IsRunning());
    // Starting normally now also shows that the failed attempt left nothing in the way.
    Start();
    EXPECT_EQ(Qel::Coverage::Start(L, {}, error), StartResult::kAlreadyRunning);
    EXPECT_EQ(error, "coverage is already running");
}

TEST_F(CoverageTest, AnUnwritableFileIsReportedAndTheRunGoesOn) {
    const std::string module = Script("module.lua", kModule);
    Start();
    ASSERT_EQ(Run("M = dofile('" + module + "') M.used(1)"), "");
    // The folder named missing is never created, so opening the file fails and the system's reason
    // ends the message.
    const std::string path = output.path() + "/missing/coverage.info";
    std::string error;
    EXPECT_FALSE(Qel::Coverage::Write(path, error));
    EXPECT_EQ(error, "cannot write coverage file " + path + ": No such file or directory");
    EXPECT_TRUE(Qel::Coverage::IsRunning());
    ASSERT_EQ(Run("M.used(1)"), "");
    // The count of 2 joins the call before the failed write with the one after it, so the failure
    // neither cleared the counts nor paused counting.
    EXPECT_EQ(Written()[module].calls.at("M.used"), 2u);
}

TEST_F(CoverageTest, CountsStayWritableAfterTheHostIsReleased) {
    const std::string module = Script("module.lua", kModule);
    Start();
    ASSERT_EQ(Run("dofile('" + module + "').used(1)"), "");
    // Releasing the host ends the run without a call to Stop. The counts must not depend on the
    // closed VM, since they are written only afterwards.
    RebuildHost();
    EXPECT_FALSE(Qel::Coverage::IsRunning());
    EXPECT_EQ(Written()[module].calls.at("M.used"), 1u);
    EXPECT_EQ(lua_gethook(L), nullptr);  // the new host's VM is not counted
}

}  // namespace
