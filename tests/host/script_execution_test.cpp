/*
 * Exercises the host's ways of running Lua code, DoString, DoFile and AddSearchPath, and what each
 * kind of failure leaves behind. A chunk that does not load is logged and offered to the error
 * observer, while one that fails as it runs goes to the handler, which prints to stdout. Tests
 * therefore read the fixture's log for the first kind and capture stdout for the second. Script
 * effects are read back through Eval, and the Lua stack top is compared where a call could leave
 * values on it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
}

#include "failing_new.h"
#include "host/memory_pool.h"
#include "orvane/OrvaneExtensions.h"
#include "support/host_fixture.h"
#include "texts/texts.h"

namespace {

using ScriptExecutionTest = OrvaneTest::HostTest;

TEST_F(ScriptExecutionTest, DoStringRunsChunksAndLogsThoseThatDoNotLoad) {
    host->DoString("");
    host->DoString("x = 1 + 1 return 'dropped', 'values'");
    EXPECT_EQ(Eval("x"), "2");
    EXPECT_TRUE(log.lines.empty());

    host->DoString("x = = 3");
    // The fixed failure line, then Lua's own message: what and where.
    EXPECT_EQ(log.lines, (std::vector<std::string>{"luaL_loadstring Failed: x = = 3",
                                                   "[string \"x = = 3\"]:1: unexpected symbol near '='"}));
    // Still 2 from the earlier chunk: a chunk that fails to compile runs none of its statements.
    EXPECT_EQ(Eval("x"), "2");
    EXPECT_EQ(log.unexpectedArguments, 0);
}

TEST_F(ScriptExecutionTest, ARuntimeErrorGoesToTheHandlerAndTheStackIsRestored) {
    lua_pushinteger(L, 7);  // the host application's own value stays
    testing::internal::CaptureStdout();
    // Level 0 keeps Lua from putting a position before the message, so the printed text starts
    // with exactly "broken".
    host->DoString("error('broken', 0)");
    // The handler prints the message; in debug mode the console then shows
    // the handler's own frame and, finding no input, lets the call end.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "broken\n#0  (trunk) =[C]\nSource not available.\n");
    // A top of 1 means that neither the error message nor the handler was left above the 7 pushed
    // before the call.
    EXPECT_EQ(lua_gettop(L), 1);
    EXPECT_EQ(lua_tointeger(L, 1), 7);
    lua_pop(L, 1);
}

TEST_F(ScriptExecutionTest, DoFileReturnsTheLoadStatusAndLogsFailures) {
    const std::string good = logDirectory.WriteFile("good.lua", "loaded = true");
    const std::string bad = logDirectory.WriteFile("bad.lua", "loaded = = 1");
    const std::string failing = logDirectory.WriteFile("failing.lua", "error('at run time')");
    const std::string absent = logDirectory.path() + "/absent.lua";
    // The logged texts are only the starts of the expected lines, because the system's own reason
    // follows "cannot open" and the path.
    struct Case { std::string file; int status; std::vector<std::string> logged; };
    const Case cases[] = {
        {good, 0, {}},
        {bad, LUA_ERRSYNTAX, {Qel::Texts::kDoFileSyntaxError, bad + ":1: unexpected symbol near '='"}},
        {absent, LUA_ERRFILE, {Qel::Texts::kDoFileNotFound, "cannot open " + absent}},
        {failing, 0, {}},  // a runtime error is not a load failure
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        log.lines.clear();
        // The failing script prints through the handler, so each round's output is captured and
        // dropped. GoogleTest allows one stdout capture at a time, so it must end before the next
        // round starts another.
        testing::internal::CaptureStdout();
        EXPECT_EQ(host->DoFile(c.file.c_str()), c.status);
        testing::internal::GetCapturedStdout();
        // Stops the test on a wrong count, as the loop below indexes log.lines by the size of
        // c.logged.
        ASSERT_EQ(log.lines.size(), c.logged.size());
        // Searching backwards from position 0 can match only at the start, so a result of 0 means
        // the line begins with the expected text.
        for (std::size_t line = 0; line < c.logged.size(); ++line)  // the message's start
            EXPECT_EQ(log.lines[line].rfind(c.logged[line], 0), 0u) << log.lines[line];
        EXPECT_EQ(lua_gettop(L), 0);
    }
    EXPECT_EQ(Eval("loaded"), "true");
}

struct LoadFailure {
    std::string message;
    int status;
    int loadFailure;
};

// Copies the message into a string of its own, so the record does not depend on the error object
// after the call. userData must be the vector given to SetErrorObserver. Returning the default
// leaves the host's usual action in place, which the test needs in order to see that it prints
// nothing.
int RecordLoadFailure(const Qel::ScriptError* error, void* userData) {
    static_cast<std::vector<LoadFailure>*>(userData)->push_back(
        {error->message, error->status, error->loadFailure});
    return Qel::kScriptErrorDefault;
}

// A chunk that does not load reaches the observer, marked as a load failure
// with Lua's message; the default action then reports nothing, even in
// report mode, as nothing ran.
TEST_F(ScriptExecutionTest, LoadFailuresReachTheErrorObserver) {
    const std::string bad = logDirectory.WriteFile("bad.lua", "x = = 1");
    const std::string absent = logDirectory.path() + "/absent.lua";
    std::vector<LoadFailure> seen;
    ASSERT_TRUE(Qel::SetErrorObserver(host, RecordLoadFailure, &seen));
    host->SetDebugMode(false);
    struct Case { const char* name; std::function<void()> load; int status; std::string message; };
    const Case cases[] = {
        {"DoString", [&] { host->DoString("x = = 1"); }, LUA_ERRSYNTAX,
         "[string \"x = = 1\"]:1: unexpected symbol near '='"},
        {"DoFile", [&] { EXPECT_EQ(host->DoFile(bad.c_str()), LUA_ERRSYNTAX); }, LUA_ERRSYNTAX,
         bad + ":1: unexpected symbol near '='"},
        {"DoFile of a missing file", [&] { EXPECT_EQ(host->DoFile(absent.c_str()), LUA_ERRFILE); },
         LUA_ERRFILE, "cannot open " + absent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        seen.clear();
        testing::internal::CaptureStdout();
        c.load();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        // Exactly one call per failure is expected, and seen[0] below relies on it.
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].message.rfind(c.message, 0), 0u) << seen[0].message;
        EXPECT_EQ(seen[0].status, c.status);
        EXPECT_EQ(seen[0].loadFailure, 1);
        EXPECT_EQ(lua_gettop(L), 0);
    }
    // The observer holds a pointer to the local vector, so it is removed before that vector goes
    // out of scope.
    Qel::SetErrorObserver(host, nullptr, nullptr);
}

TEST_F(ScriptExecutionTest, LoadFailureTextsAreTheSystemsOwnBytes) {
    // UTF-8 on this build's consoles and logs, GBK on Windows.
#if defined(ORVANE_TEXTS_GBK)
    EXPECT_STREQ(Qel::Texts::kDoFileNotFound,
                 "DoFile\xca\xa7\xb0\xdc, \xd5\xd2\xb2\xbb\xb5\xbd\xce\xc4\xbc\xfe\xa3\xa1");
#else
    EXPECT_STREQ(Qel::Texts::kDoFileNotFound, "DoFile\xe5\xa4\xb1\xe8\xb4\xa5, "
                 "\xe6\x89\xbe\xe4\xb8\x8d\xe5\x88\xb0\xe6\x96\x87\xe4\xbb\xb6\xef\xbc\x81");
#endif
    // The compared ending is 37 ASCII characters, leading space included, so one check serves both
    // encodings. The pointer arithmetic needs a text of at least 37 bytes.
    EXPECT_STREQ(Qel::Texts::kDoFileSyntaxError + std::strlen(Qel::Texts::kDoFileSyntaxError) - 37,
                 " syntax error during pre-compilation!");
}

// Each template goes in after a semicolon, so the empty one adds just a separator:
// "base;scripts\?.lua", then a lone ";", then ";a/?.lua". The single backslash must arrive
// unchanged instead of being read as a Lua escape.
TEST_F(ScriptExecutionTest, AddSearchPathAppendsTheTemplateAsGiven) {
    ASSERT_EQ(RunLua("package.path = 'base'"), "");
    host->AddSearchPath("scripts\\?.lua");
    host->AddSearchPath("");
    host->AddSearchPath("a/?.lua");
    EXPECT_EQ(Eval("package.path"), "base;scripts\\?.lua;;a/?.lua");
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(ScriptExecutionTest, AddSearchPathRefusesTemplatesThatWouldBreakOutOfTheString) {
    ASSERT_EQ(RunLua("package.path = 'base' injected = false"), "");
    // Placed unescaped in the generated statement, the quote would close the Lua string, the
    // assignment would run as a second statement and the dashes would comment out the leftover
    // quote.
    const char* attack = "x\" injected = true --";
    host->AddSearchPath(attack);
    host->AddSearchPath("line\nend");
    EXPECT_EQ(Eval("package.path"), "base");
    EXPECT_EQ(Eval("injected"), "false");
    // One line for each template, with no message from Lua after it as DoString's load failures
    // have.
    EXPECT_EQ(log.lines, (std::vector<std::string>{
                             "luaL_loadstring Failed: package.path= package.path .. \";x\" injected = true --\"",
                             "luaL_loadstring Failed: package.path= package.path .. \";line\nend\""}));
}

TEST_F(ScriptExecutionTest, AddSearchPathWithABrokenPackagePathIsAScriptError) {
    // With a nil path the generated statement still loads and fails only when it concatenates, so
    // the error is looked for on stdout and not in the log.
    ASSERT_EQ(RunLua("package.path = nil"), "");
    testing::internal::CaptureStdout();
    host->AddSearchPath("a/?.lua");
    EXPECT_NE(testing::internal::GetCapturedStdout().find("attempt to concatenate"), std::string::npos);
    EXPECT_EQ(Eval("package.path"), "nil");
}

// Refuses each request for a chunk, so that loading has to fit in what the pool already has.
void* NoChunk(std::size_t) { return nullptr; }

TEST_F(ScriptExecutionTest, AFileThatRunsOutOfMemoryWhileLoadingLogsBothLines) {
    // Many distinct string constants: more small blocks than the pool holds.
    std::string source = "local t = {";
    // The strings must differ: Lua keeps equal strings once, so repeating one constant would take
    // hardly any memory.
    for (int i = 0; i < 200000; ++i) source += "'s" + std::to_string(i) + "',";
    const std::string big = logDirectory.WriteFile("big.lua", source + "}");
    Qel::SetChunkSource(NoChunk);
    const int status = host->DoFile(big.c_str());
    // Reset before the checks, since the chunk source is not set per host and would outlast this
    // test.
    Qel::SetChunkSource(nullptr);
    EXPECT_EQ(status, LUA_ERRMEM);
    EXPECT_EQ(log.lines, (std::vector<std::string>{Qel::Texts::kDoFileMemoryError, "not enough memory"}));
}

TEST_F(ScriptExecutionTest, NoAllocationFailureLeavesTheScriptCalls) {
    if (!OrvaneTest::FailingNew::Works()) GTEST_SKIP() << "the C++ runtime's allocations cannot be failed here";
    // Written before FailingNew exists, because building the path and the file needs working
    // allocations; Eval likewise waits until its scope has ended.
    const std::string bad = logDirectory.WriteFile("bad.lua", "x = = 1");
    {
        // Log lines cannot be built: they are skipped, nothing is thrown.
        OrvaneTest::FailingNew failure;
        host->DoString("x = = 1");
        EXPECT_EQ(host->DoFile(bad.c_str()), LUA_ERRSYNTAX);
        host->DoString("ran = true");
    }
    EXPECT_EQ(Eval("ran"), "true");
    EXPECT_TRUE(log.lines.empty());
}

}  // namespace
