// Report mode while every operator new of the process fails: the error still
// reaches standard output, no std::bad_alloc escapes, and the report is
// skipped (nothing can be built), so the host goes on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "host/failing_new.h"
#include "host/memory_pool.h"
#include "orvane/OrvaneExtensions.h"
#include "support/host_fixture.h"

namespace {

void* NoChunk(std::size_t) { return nullptr; }

int DefaultAction(const Qel::ScriptError*, void*) { return Qel::kScriptErrorDefault; }

class ReportModeFailingNewTest : public OrvaneTest::HostTest {
protected:
    void TearDown() override {
        Qel::SetErrorObserver(host, nullptr, nullptr);
        HostTest::TearDown();
    }
    // Runs chunk in report mode with operator new failing and ends the
    // process: 7 when it printed message and the host still runs scripts.
    // A thrown std::bad_alloc would abort; a started reporter ends with 0.
    void RunAndExit(const char* chunk, bool exhaustPool, const char* message) {
        host->SetDebugMode(false);
        testing::internal::CaptureStdout();
        {
            OrvaneTest::FailingNew failure;
            if (exhaustPool) Qel::SetChunkSource(NoChunk);
            host->DoString(chunk);
            Qel::SetChunkSource(nullptr);
        }
        const std::string output = testing::internal::GetCapturedStdout();
        lua_gc(L, LUA_GCCOLLECT, 0);
        host->DoString("ranOn = true");
        const bool ranOn = Eval("ranOn") == "true";
        std::exit(output.find(message) != std::string::npos && ranOn ? 7 : 8);
    }
};

TEST_F(ReportModeFailingNewTest, NeitherThrowsNorEndsTheProcess) {
    if (!OrvaneTest::FailingNew::Works()) GTEST_SKIP() << "the C++ runtime's allocations cannot be failed here";
    struct Case { const char* name; const char* chunk; bool exhaustPool; const char* message; };
    const Case cases[] = {
        {"raised", "local function f() error('boom', 0) end f()", false, "boom\n"},
        {"out of memory", "local t = {} for i = 1, 1e8 do t[i] = {} end", true, "not enough memory\n"},
    };
    for (const bool observed : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (observed ? ", observed" : ""));
            if (observed) Qel::SetErrorObserver(host, DefaultAction, nullptr);
            EXPECT_EXIT(RunAndExit(c.chunk, c.exhaustPool, c.message), testing::ExitedWithCode(7), "");
        }
    }
}

}  // namespace
