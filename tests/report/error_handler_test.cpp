// The error handler and the library's protected call, seen from the host
// application: the error observer, errors that bypass the handler (out of
// memory), and a handler called with no error value.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
}

#include "orvane/OrvaneExtensions.h"
#include "orvane/common/log_name.h"
#include "orvane/common/tick_mgr.h"
#include "host/memory_pool.h"
#include "support/host_fixture.h"

namespace {

struct SeenError {
    std::string message;
    std::string traceback;
    int status;
};

// Records every error; answers with action, and misbehaves when asked.
struct Recorder {
    std::vector<SeenError> errors;
    int action = Qel::kScriptErrorDefault;
    enum class Misbehave { kNo, kRaise, kThrow } misbehave = Misbehave::kNo;
    int stackChange = 0;
};

int Record(const Qel::ScriptError* error, void* userData) {
    Recorder* recorder = static_cast<Recorder*>(userData);
    const int top = lua_gettop(error->state);
    recorder->errors.push_back({error->message, error->traceback, error->status});
    recorder->stackChange = 0;
    if (recorder->misbehave == Recorder::Misbehave::kRaise) {
        lua_pushstring(error->state, "raised by the observer");
        lua_error(error->state);
    }
    if (recorder->misbehave == Recorder::Misbehave::kThrow) throw std::runtime_error("thrown");
    recorder->stackChange = lua_gettop(error->state) - top;
    return recorder->action;
}

void* FailingChunkSource(std::size_t) { return nullptr; }

// Holds small tables until the pool can take no further chunk: a memory
// error that Lua raises without calling the message handler.
const char* const kExhaustPool = "local t = {} for i = 1, 1e8 do t[i] = {} end";

class ErrorHandlerTest : public OrvaneTest::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        ASSERT_TRUE(Qel::SetErrorObserver(host, Record, &recorder));
    }
    void TearDown() override {
        Qel::SetErrorObserver(host, nullptr, nullptr);
        Qel::SetChunkSource(nullptr);
        HostTest::TearDown();
    }
    // Runs chunk with DoString and returns what reached standard output.
    std::string DoStringOutput(const char* chunk) {
        testing::internal::CaptureStdout();
        host->DoString(chunk);
        return testing::internal::GetCapturedStdout();
    }
    void RunOutOfMemory() {
        Qel::SetChunkSource(FailingChunkSource);
        testing::internal::CaptureStdout();
        host->DoString(kExhaustPool);
        output = testing::internal::GetCapturedStdout();
        Qel::SetChunkSource(nullptr);
        lua_gc(L, LUA_GCCOLLECT, 0);
    }
    // The content of the dump in the log directory; empty when there is none.
    std::string DumpText() {
        for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::u8path(logDirectory.path())))
            if (entry.path().filename().u8string().rfind("LuaDump", 0) == 0)
                return OrvaneTest::ReadFileBytes(entry.path().generic_u8string());
        return std::string();
    }
    bool DumpWritten() { return !DumpText().empty(); }
    Recorder recorder;
    std::string output;
};

TEST_F(ErrorHandlerTest, TheObserverSeesEachScriptErrorOnceWithItsTraceback) {
    const std::string file = logDirectory.WriteFile("fail.lua", "local function f()\n  error('in file')\nend\nf()\n");
    const std::string tick = "id = RegisterLuaTick(function() error('in tick', 0) end, 0)";
    struct Case { const char* name; std::function<void()> run; const char* message; const char* frame; };
    const Case cases[] = {
        {"DoString", [&] { host->DoString("error('in string', 0)"); }, "in string", "1error =[C]\n"},
        {"DoFile", [&] { host->DoFile(file.c_str()); }, "fail.lua:2: in file", "2f @"},
        {"tick", [&] { host->DoString(tick.c_str()); GetTickMgr()->Update(0); }, "in tick", "1error =[C]\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.errors.clear();
        testing::internal::CaptureStdout();
        c.run();
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(recorder.errors.size(), 1u);
        const SeenError& seen = recorder.errors[0];
        EXPECT_NE(seen.message.find(c.message), std::string::npos) << seen.message;
        EXPECT_EQ(seen.status, LUA_ERRRUN);
        // The dump's lines: the handler first, then what raised the error.
        EXPECT_EQ(seen.traceback.rfind("0(trunk) =[C]\n", 0), 0u) << seen.traceback;
        EXPECT_NE(seen.traceback.find(c.frame), std::string::npos) << seen.traceback;
        EXPECT_EQ(recorder.stackChange, 0);
        // Default: the message is printed and the console opens as before.
        EXPECT_EQ(out.rfind(seen.message + "\n#0  (trunk) =[C]", 0), 0u) << out;
    }
    ASSERT_EQ(RunLua("UnRegisterLuaTick(id)"), "");
}

TEST_F(ErrorHandlerTest, SkipEndsTheCallWithItsErrorInBothModes) {
    recorder.action = Qel::kScriptErrorSkip;
    EXPECT_EQ(DoStringOutput("error('skipped', 0)"), "skipped\n");  // no console
    host->SetDebugMode(false);
    EXPECT_EQ(DoStringOutput("error('skipped', 0)"), "skipped\n");  // no report, no exit
    EXPECT_FALSE(DumpWritten());
    // A script that uses the handler itself gets the error value back.
    EXPECT_EQ(Eval("select(2, xpcall(function() error('mine', 0) end, LuaErrorHandler))"), "mine");
    recorder.action = Qel::kScriptErrorQuiet;
    EXPECT_EQ(DoStringOutput("error('quiet', 0)"), "");
    EXPECT_EQ(recorder.errors.size(), 4u);
}

TEST_F(ErrorHandlerTest, NothingTheObserverDoesEscapesAndTheModeThenApplies) {
    recorder.action = Qel::kScriptErrorSkip;  // never seen: misbehaving counts as default
    for (const auto misbehave : {Recorder::Misbehave::kRaise, Recorder::Misbehave::kThrow}) {
        recorder.misbehave = misbehave;
        const std::string out = DoStringOutput("error('observed', 0)");
        EXPECT_EQ(out.rfind("observed\n#0  (trunk) =[C]", 0), 0u) << out;
    }
    EXPECT_EQ(recorder.errors.size(), 2u);
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(ErrorHandlerTest, WithoutAnObserverNothingChanges) {
    Qel::SetErrorObserver(host, nullptr, nullptr);
    EXPECT_EQ(DoStringOutput("error('plain', 0)"), "plain\n#0  (trunk) =[C]\nSource not available.\n");
}

TEST_F(ErrorHandlerTest, OutOfMemoryIsPrintedLoggedAndObserved) {
    RunOutOfMemory();
    EXPECT_EQ(output, "not enough memory\n");  // no console: the frame is gone
    EXPECT_EQ(log.lines, std::vector<std::string>{"not enough memory"});
    ASSERT_EQ(recorder.errors.size(), 1u);
    EXPECT_EQ(recorder.errors[0].status, LUA_ERRMEM);
    EXPECT_EQ(recorder.errors[0].message, "not enough memory");
    EXPECT_EQ(recorder.errors[0].traceback, "");  // called from the host application
    host->DoString("recovered = true");
    EXPECT_EQ(Eval("recovered"), "true");
}

TEST_F(ErrorHandlerTest, OutOfMemoryInATickIsReportedAndTheTickStays) {
    host->DoString((std::string("id = RegisterLuaTick(function() ") + kExhaustPool + " end, 0)").c_str());
    Qel::SetChunkSource(FailingChunkSource);
    testing::internal::CaptureStdout();
    GetTickMgr()->Update(0);
    output = testing::internal::GetCapturedStdout();
    Qel::SetChunkSource(nullptr);
    EXPECT_EQ(output, "not enough memory\n");
    ASSERT_EQ(recorder.errors.size(), 1u);
    EXPECT_EQ(recorder.errors[0].status, LUA_ERRMEM);
    ASSERT_EQ(RunLua("UnRegisterLuaTick(id)"), "");
}

TEST_F(ErrorHandlerTest, SkipHoldsForMemoryErrors) {
    recorder.action = Qel::kScriptErrorQuiet;
    host->SetDebugMode(false);
    RunOutOfMemory();  // report mode, yet no report and no exit
    EXPECT_EQ(output, "");
    EXPECT_FALSE(DumpWritten());
    EXPECT_EQ(recorder.errors.size(), 1u);
}

using ErrorHandlerDeathTest = ErrorHandlerTest;

TEST_F(ErrorHandlerDeathTest, OutOfMemoryInReportModeWritesTheDumpAndStartsTheReporter) {
    Qel::SetErrorObserver(host, nullptr, nullptr);
    host->SetDebugMode(false);
    // Where death tests re-run the binary (Windows), the child runs this test
    // from its start with a log directory of its own: it is told the
    // parent's through the environment, which it inherits.
    static std::string variable;  // putenv keeps the pointer
    const char* inherited = std::getenv("ORVANE_TEST_DUMP_DIRECTORY");
    if (inherited == nullptr || inherited[0] == '\0') {
        variable = "ORVANE_TEST_DUMP_DIRECTORY=" + logDirectory.path();
        putenv(&variable[0]);
    }
    const std::string dumpDirectory = std::getenv("ORVANE_TEST_DUMP_DIRECTORY");
    const auto runInDumpDirectory = [&] {
        Qel::CLogName::GetSingletonPtr()->SetLogName(dumpDirectory);
        RunOutOfMemory();
    };
    // The reporter beside the test binary starts, so the process ends with 0.
    EXPECT_EXIT(runInDumpDirectory(), testing::ExitedWithCode(0), "");
    static char cleared[] = "ORVANE_TEST_DUMP_DIRECTORY=";
    putenv(cleared);
    // The message, then the levels that remain: none, as the host
    // application made the call.
    EXPECT_EQ(DumpText(), OrvaneTest::TextFileBytes("not enough memory\n"));
}

TEST_F(ErrorHandlerTest, CalledWithoutAnErrorValueTheErrorIsNil) {
    Qel::SetErrorObserver(host, nullptr, nullptr);
    struct Case { const char* chunk; const char* output; };
    const Case cases[] = {
        {"LuaErrorHandler()", "(error object is a nil value)\n"},
        {"pcall(LuaErrorHandler)", "(error object is a nil value)\n"},
        {"id = RegisterLuaTick(LuaErrorHandler, 0)", "(error object is a nil value)\n"},
        {"LuaErrorHandler({})", "(error object is a table value)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chunk);
        lua_pushinteger(L, 7);  // a slot below the handler's frame
        testing::internal::CaptureStdout();
        host->DoString(c.chunk);
        GetTickMgr()->Update(0);
        host->DoString("if id then UnRegisterLuaTick(id) id = nil end");
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.rfind(c.output, 0), 0u) << out;
        ASSERT_EQ(lua_gettop(L), 1);
        EXPECT_EQ(lua_tointeger(L, 1), 7);
        lua_pop(L, 1);
    }
}

}  // namespace
