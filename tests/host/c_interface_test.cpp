// The C interface against the host it wraps: the outcome and message of
// DoString and DoFile, texts cut into callers' buffers, the C observer, and
// a null handle, which must never crash a game.
#include "orvane/OrvaneC.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
}

#include "orvane/OrvaneVersion.h"
#include "services/module_searchers.h"
#include "support/host_fixture.h"

namespace {

// Drives the C entry points against the host that the fixture builds, and checks the answers
// through the C++ object and the Lua state behind the same handle. Tests that watch errors install
// Observe with an Observed of their own as user data; it stores each error, and its action is the
// answer the library gets. The observer is installed without naming a host, so TearDown takes it
// out before the base fixture's teardown: by then the test's local Observed is gone, and a late
// error would reach a dangling pointer.
class CInterfaceTest : public OrvaneTest::HostTest {
protected:
    void TearDown() override {
        orvane_SetErrorObserver(nullptr, nullptr);
        HostTest::TearDown();
    }
    // The handle is the host's own address under the C type. It is read from the fixture at each
    // call, so it follows a host that was replaced.
    OrvaneHost* handle() { return reinterpret_cast<OrvaneHost*>(host); }
};

// Holds copies of the message and codes, so the checks don't depend on how long the error passed
// to the observer stays valid.
struct Observed {
    struct Error {
        std::string message;
        int status;
        int loadFailure;
    };
    std::vector<Error> errors;
    // Read anew at each error; set it before the run whose errors it should govern.
    int action = ORVANE_ERROR_SKIP;
};

// The user data must be an Observed that outlives the installation.
int Observe(const OrvaneScriptError* error, void* userData) {
    Observed* observed = static_cast<Observed*>(userData);
    observed->errors.push_back({error->message, error->status, error->loadFailure});
    return observed->action;
}

TEST_F(CInterfaceTest, DoStringAndDoFileReturnTheOutcomeAndLuasMessage) {
    const std::string bad = logDirectory.WriteFile("bad.lua", "x = = 1");
    const std::string failing = logDirectory.WriteFile("failing.lua", "error('at run time')");
    const std::string good = logDirectory.WriteFile("good.lua", "ran = true");
    const std::string absent = logDirectory.path() + "/absent.lua";
    Observed observed;
    orvane_SetErrorObserver(Observe, &observed);
    struct Case {
        const char* name;
        bool file;
        const char* source;
        int status;
        std::string message;  // its start
        int loadFailure;      // of the one error observed; -1: none observed
    };
    // The caught error is the case where the two reports differ: xpcall hands it to
    // LuaErrorHandler, so the observer sees it, yet the chunk ends well and DoString returns 0
    // with no message. The null sources are the reverse: a status and a message, but nothing
    // observed.
    const Case cases[] = {
        {"chunk that runs", false, "ran = 1", 0, "", -1},
        {"syntax error", false, "x = = 1", LUA_ERRSYNTAX, "[string \"x = = 1\"]:1: unexpected symbol", 1},
        {"runtime error", false, "error('broken', 0)", LUA_ERRRUN, "broken", 0},
        {"error the chunk caught", false, "xpcall(error, LuaErrorHandler)", 0, "", 0},
        {"file that runs", true, good.c_str(), 0, "", -1},
        {"file with a syntax error", true, bad.c_str(), LUA_ERRSYNTAX, bad + ":1: unexpected symbol", 1},
        {"file that fails", true, failing.c_str(), LUA_ERRRUN, failing + ":1: at run time", 0},
        {"missing file", true, absent.c_str(), LUA_ERRFILE, "cannot open " + absent, 1},
        {"null chunk", false, nullptr, LUA_ERRSYNTAX, "no chunk", -1},
        {"null file name", true, nullptr, LUA_ERRFILE, "no file name", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        observed.errors.clear();
        // Old text in the buffer shows that a successful run writes an empty message and doesn't
        // just leave the buffer alone.
        char message[256] = "stale";
        testing::internal::CaptureStdout();
        const int status = c.file ? orvane_DoFile(handle(), c.source, message, sizeof message)
                                  : orvane_DoString(handle(), c.source, message, sizeof message);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(status, c.status);
        // rfind from position 0 can match only at the start, so this is a prefix test. An empty
        // prefix matches any text, hence the separate check for the empty message.
        EXPECT_EQ(std::string(message).rfind(c.message, 0), 0u) << message;
        if (c.message.empty()) {
            EXPECT_STREQ(message, "");
        }
        // An assertion that ends the test, since the checks below index the first error.
        ASSERT_EQ(observed.errors.size(), c.loadFailure < 0 ? 0u : 1u);
        if (c.loadFailure >= 0) {
            EXPECT_EQ(observed.errors[0].loadFailure, c.loadFailure);
            // A load failure is observed with the status that is returned. Otherwise the observed
            // status is LUA_ERRRUN even where the call returns 0, as for the caught error.
            EXPECT_EQ(observed.errors[0].status, c.loadFailure ? c.status : LUA_ERRRUN);
        }
        EXPECT_EQ(lua_gettop(L), 0);
    }
    // The first chunk set ran to 1 and good.lua set it to true afterwards, so this shows that the
    // file ran in the same Lua state.
    EXPECT_EQ(Eval("ran"), "true");
}

// The message is the one of the error that ended the run, also when the
// console took it in debug mode (and the error value is gone), and never
// one of a nested run.
TEST_F(CInterfaceTest, TheMessageIsTheRunsOwnError) {
    char message[64];
    testing::internal::CaptureStdout();
    EXPECT_EQ(orvane_DoString(handle(), "error('to the console', 0)", message, sizeof message), LUA_ERRRUN);
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ(message, "to the console");

    // Runs its argument as a second DoString while the outer one is still running, and returns
    // that run's status and message to the script. The lambda must capture nothing to serve as a C
    // function, so it asks for the host.
    lua_register(L, "Nested", [](lua_State* state) {
        char inner[64];
        OrvaneHost* self = orvane_GetHost();
        lua_pushinteger(state, orvane_DoString(self, lua_tostring(state, 1), inner, sizeof inner));
        lua_pushstring(state, inner);
        return 2;
    });
    Observed observed;  // skips: no console
    orvane_SetErrorObserver(Observe, &observed);
    testing::internal::CaptureStdout();
    // The inner run fails with LUA_ERRRUN, which is 2, and its text goes to m. The outer chunk
    // only stores both values and ends well, so its own message stays empty.
    EXPECT_EQ(orvane_DoString(handle(), "s, m = Nested('error(\"inner\", 0)')", message, sizeof message), 0);
    EXPECT_STREQ(message, "");
    EXPECT_EQ(Eval("s .. ' ' .. m"), "2 inner");
    // A nested load failure comes first here and a nested runtime error in the next call; in both,
    // the later outer error must supply the message.
    EXPECT_EQ(orvane_DoString(handle(), "Nested('x = = 1') error('outer', 0)", message, sizeof message),
              LUA_ERRRUN);
    EXPECT_STREQ(message, "outer");
    EXPECT_EQ(orvane_DoString(handle(), "Nested('error(\"inner\", 0)') error('outer', 0)", message, sizeof message),
              LUA_ERRRUN);
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ(message, "outer");
}

TEST_F(CInterfaceTest, TextsAreCutToFitAndTheirLengthReturned) {
    ASSERT_EQ(RunLua("t = { name = 'orvane', empty = '', zero = 'a\\0b' }"), "");
    struct Case { const char* key; std::size_t size; std::size_t length; const char* text; };
    // The size counts the terminator, while the returned length is that of the whole text without
    // it. So 7 is the exact fit for the six letters of orvane, 4 leaves room for "orv", and 1 for
    // the terminator alone; each returns 6.
    const Case cases[] = {
        {"name", 64, 6, "orvane"},
        {"name", 7, 6, "orvane"},
        {"name", 4, 6, "orv"},
        {"name", 1, 6, ""},
        {"empty", 8, 0, ""},
        {"zero", 8, 1, "a"},   // the text ends at its first zero byte
        {"missing", 8, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " into " + std::to_string(c.size));
        // Larger than the greatest size passed (64), so the byte just past the stated size can be
        // checked for a stray write.
        char buffer[80];
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(orvane_GetString(handle(), "t", c.key, buffer, c.size), c.length);
        EXPECT_STREQ(buffer, c.text);
        EXPECT_EQ(buffer[c.size], 'x');  // nothing written past the size
    }
    // A null buffer of size 0 only measures.
    EXPECT_EQ(orvane_GetString(handle(), "t", "name", nullptr, 0), 6u);

    // Seven characters and the terminator fit, which cuts the message right after "[string".
    char message[8];
    EXPECT_EQ(orvane_DoString(handle(), "x = = 1", message, sizeof message), LUA_ERRSYNTAX);
    EXPECT_STREQ(message, "[string");
    EXPECT_EQ(orvane_DoString(handle(), "x = = 1", nullptr, 0), LUA_ERRSYNTAX);

    lua_pushinteger(L, 42);
    // The first call measures and the second fills; the extra byte is for the terminator.
    const std::size_t length = orvane_DumpStack(handle(), nullptr, 0);
    std::string report(length + 1, 'x');
    EXPECT_EQ(orvane_DumpStack(handle(), &report[0], report.size()), length);
    std::stringstream expected;
    host->DumpStack(&expected);
    // c_str() ends the comparison at the terminator, which report itself counts as one more
    // character.
    EXPECT_EQ(report.c_str(), expected.str());
    lua_settop(L, 0);
}

TEST_F(CInterfaceTest, EachEntryReachesTheHost) {
    EXPECT_EQ(orvane_GetHost(), handle());
    EXPECT_EQ(orvane_GetLuaState(handle()), L);
    EXPECT_EQ(orvane_GetDebugMode(handle()), 1);
    orvane_SetDebugMode(handle(), 0);
    EXPECT_FALSE(host->GetDebugMode());
    orvane_SetDebugMode(handle(), 1);
    ASSERT_EQ(RunLua("package.path = 'base'"), "");
    orvane_AddSearchPath(handle(), "a/?.lua");
    EXPECT_EQ(Eval("package.path"), "base;a/?.lua");
    ASSERT_EQ(orvane_DoString(handle(), "t = { n = 2.5, yes = true }", nullptr, 0), 0);
    EXPECT_EQ(orvane_GetNumber(handle(), "t", "n"), 2.5);
    EXPECT_EQ(orvane_GetBool(handle(), "t", "yes"), 1);
    // The number 2.5 reads as true, as it would in a Lua condition.
    EXPECT_EQ(orvane_GetBool(handle(), "t", "n"), 1);
    EXPECT_EQ(orvane_GetMemoryUsage(handle()), host->GetMemoryUsage());
    EXPECT_STREQ(orvane_GetVersion(), ORVANE_VERSION);

    // The function goes on the stack before its argument, as for lua_pcall; 21 is doubled and the
    // single result replaces both.
    luaL_loadstring(L, "return ... * 2");
    lua_pushinteger(L, 21);
    ASSERT_EQ(orvane_ProtectedCall(L, 1, 1), 0);
    EXPECT_EQ(lua_tointeger(L, -1), 42);
    lua_settop(L, 0);
    EXPECT_EQ(orvane_ProtectedCall(nullptr, 0, 0), LUA_ERRRUN);

    const std::string file = logDirectory.WriteFile("plain.lua", "plain = true");
    orvane_UsePlainFiles(handle());
    ASSERT_EQ(orvane_DoFile(handle(), file.c_str(), nullptr, 0), 0);
    EXPECT_EQ(Eval("plain"), "true");
    orvane_UsePackedFiles(handle());
    EXPECT_EQ(orvane_DoFile(handle(), file.c_str(), nullptr, 0), LUA_ERRFILE);  // no archive holds it
    orvane_UsePlainFiles(handle());

    // The fixture's pointer is cleared after each release so that it doesn't keep a destroyed
    // host. The global plain reads nil afterwards because the rebuilt host has a new Lua state.
    // The last rebuild leaves TearDown a live host.
    orvane_Release(handle());
    host = nullptr;
    RebuildHost();
    EXPECT_EQ(Eval("plain"), "nil");
    orvane_ReleaseHost();
    host = nullptr;
    RebuildHost();
}

TEST_F(CInterfaceTest, TheObserverIsOneWithTheCppObserver) {
    Observed observed;
    observed.action = ORVANE_ERROR_QUIET;
    orvane_SetErrorObserver(Observe, &observed);
    testing::internal::CaptureStdout();
    // The errors are raised through the C++ object, yet reach the observer set through C; the
    // quiet answer keeps both off stdout.
    host->DoString("error('quiet', 0)");
    host->DoString("x = = 1");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(observed.errors.size(), 2u);
    EXPECT_EQ(observed.errors[0].message, "quiet");
    EXPECT_EQ(observed.errors[1].loadFailure, 1);
    // A null observer removes the installed one even with user data given, so the count stays at 2
    // after the next error.
    orvane_SetErrorObserver(nullptr, &observed);
    testing::internal::CaptureStdout();
    host->DoString("error('seen by none', 0)");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(observed.errors.size(), 2u);
}

TEST_F(CInterfaceTest, TheNativeModuleSwitchIsTheExtensionsOne) {
    host->UsePackedFiles();
    // 0 comes last, so the switch is left off.
    for (const int allowed : {1, 0}) {
        SCOPED_TRACE(allowed);
        orvane_AllowNativeModulesWithPackedFiles(allowed);
        EXPECT_EQ(Qel::NativeModulesAllowed(), allowed != 0);
    }
    host->UsePlainFiles();
}

TEST_F(CInterfaceTest, ANullHostIsHarmless) {
    char text[16] = "stale";
    EXPECT_EQ(orvane_DoString(nullptr, "x = 1", text, sizeof text), LUA_ERRMEM);
    EXPECT_STREQ(text, "no host");
    EXPECT_EQ(orvane_DoFile(nullptr, "x.lua", text, sizeof text), LUA_ERRMEM);
    EXPECT_EQ(orvane_GetString(nullptr, "t", "k", text, sizeof text), 0u);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(orvane_DumpStack(nullptr, text, sizeof text), 0u);
    EXPECT_EQ(orvane_GetNumber(nullptr, "t", "k"), 0.0);
    EXPECT_EQ(orvane_GetBool(nullptr, "t", "k"), 0);
    EXPECT_EQ(orvane_GetDebugMode(nullptr), 0);
    EXPECT_EQ(orvane_GetLuaState(nullptr), nullptr);
    EXPECT_EQ(orvane_GetMemoryUsage(nullptr), 0);
    // These calls return nothing, so coming back is the test. The last check shows that turning
    // debug mode off on a null handle did not fall through to the live host.
    orvane_SetDebugMode(nullptr, 0);
    orvane_AddSearchPath(nullptr, "a/?.lua");
    orvane_UsePackedFiles(nullptr);
    orvane_UsePlainFiles(nullptr);
    orvane_Release(nullptr);
    EXPECT_TRUE(host->GetDebugMode());
}

// The profiling entries reach the library's profiler with their statuses.
TEST_F(CInterfaceTest, ProfilingEntriesReturnTheProfilersStatuses) {
    const OrvaneProfileOptions bad = {sizeof(OrvaneProfileOptions), -1, 0, 0};
    EXPECT_EQ(orvane_StartProfile(&bad), ORVANE_PROFILE_BAD_OPTIONS);
    // A start refused for its options leaves no profile running.
    EXPECT_EQ(orvane_StopProfile(), ORVANE_PROFILE_NOT_RUNNING);
    const OrvaneProfileOptions options = {sizeof(OrvaneProfileOptions), 500, 0, 0};
    ASSERT_EQ(orvane_StartProfile(&options), ORVANE_PROFILE_OK);
    EXPECT_EQ(orvane_StartProfile(nullptr), ORVANE_PROFILE_ALREADY_RUNNING);
    ASSERT_EQ(orvane_DoString(handle(), "local x = 1", nullptr, 0), 0);
    EXPECT_EQ(orvane_StopProfile(), ORVANE_PROFILE_OK);
    std::string trace;
    // Appends, so the trace comes out whole even if it is delivered in several pieces.
    const auto append = [](const char* bytes, size_t length, void* text) {
        static_cast<std::string*>(text)->append(bytes, length);
    };
    EXPECT_EQ(orvane_TakeProfile(ORVANE_PROFILE_TRACE_EVENTS, append, &trace), ORVANE_PROFILE_OK);
    EXPECT_NE(trace.find("DoString local x = 1"), std::string::npos);
    EXPECT_EQ(orvane_WriteProfile("profile.txt"), ORVANE_PROFILE_UNKNOWN_FORMAT);
    EXPECT_EQ(orvane_SetCollectionBudget(0), ORVANE_PROFILE_OK);
    EXPECT_EQ(orvane_SetCollectionBudget(-5), ORVANE_PROFILE_BAD_OPTIONS);
}

}  // namespace
