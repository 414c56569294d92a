// The debug server with allocations failing: a recorded conversation (a
// client that sets a breakpoint, looks at the stop, evaluates, completes
// and goes on) is served again and again with the n-th allocation of the
// process, or of the VM, failing, once or from then on, until a run has no
// failure left to happen. No run may crash, abort or let an exception out;
// the stack is as it was; and once memory is there again the server serves
// the whole conversation. Part of the allocation-failure program
// (tests/host), whose allocator fails on request.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

extern "C" {
#include <lua.h>
}

#include "dap/memory_link.h"
#include "debugger/dap/debug_server.h"
#include "failing_allocations.h"
#include "failing_lua_allocator.h"
#include "orvane/Orvane.h"
#include "orvane/common/log_name.h"
#include "support/temp_dir.h"

namespace {

const char* const kScript =
    "local t = {1, 2, name = 'n'}\n"  // 1
    "local function f(x)\n"           // 2
    "  local y = x * 2\n"             // 3
    "  return y\n"                    // 4
    "end\n"                           // 5
    "done = f(3)\n";                  // 6

// The client's side, in the order a client sends it, the configuration
// first and then what it sends at the stop; the ids are the first a
// session hands out.
constexpr std::size_t kConfigurationMessages = 5;

std::vector<std::string> Conversation(const std::string& path) {
    const std::string requests[] = {
        R"("initialize","arguments":{"adapterID":"orvane"})",
        R"("attach","arguments":{})",
        R"("setBreakpoints","arguments":{"source":{"path":")" + path + R"("},"breakpoints":[{"line":4,"condition":"x > 1"}]})",
        R"("setExceptionBreakpoints","arguments":{"filters":["uncaught"]})",
        R"("configurationDone")",
        R"("stackTrace","arguments":{"threadId":1})",
        R"("scopes","arguments":{"frameId":1})",
        R"("variables","arguments":{"variablesReference":1})",
        R"("variables","arguments":{"variablesReference":3})",
        R"("evaluate","arguments":{"expression":"y + #t","frameId":1,"context":"watch"})",
        R"("evaluate","arguments":{"expression":"t.name","frameId":1,"context":"hover"})",
        R"("completions","arguments":{"text":"t.na","column":5,"frameId":1})",
        R"("setVariable","arguments":{"variablesReference":1,"name":"y","value":"y + 1"})",
        R"("continue","arguments":{"threadId":1})",
    };
    std::vector<std::string> bodies;
    int seq = 1;
    for (const std::string& request : requests)
        bodies.push_back("{\"seq\":" + std::to_string(seq++) + ",\"type\":\"request\",\"command\":" + request + "}");
    return bodies;
}

using OrvaneTest::FailingLuaAllocator;

class DebugServerAllocFailureTest : public ::testing::Test {
protected:
    void SetUp() override {
        previousLogName = Qel::CLogName::GetSingletonPtr()->GetLogName();
        Qel::CLogName::GetSingletonPtr()->SetLogName(logDirectory.path());
        script = scripts.WriteFile("main.lua", kScript);
    }
    void TearDown() override { Qel::CLogName::GetSingletonPtr()->SetLogName(previousLogName); }

    // One run: the server serves the conversation from memory, then the
    // script runs into its stop.
    void Serve(Qel::IOrvane* host, OrvaneTest::CMemoryLink& link) {
        if (!Qel::Dap::StartDebugServerWithLink(host->GetLuaState(), link)) return;
        Qel::Dap::ServeDebugClient();
        host->DoFile(script.c_str());
        Qel::Dap::StopDebugServer();
    }

    // Whether the run got to the end, with the value the client set.
    static bool Completed(lua_State* L) {
        lua_getglobal(L, "done");
        const bool done = lua_tonumber(L, -1) == 7;
        lua_pop(L, 1);
        return done;
    }

    // A client whose every message is queued before anything fails; the
    // stop's requests come when the stop waits for them.
    static void Queue(OrvaneTest::CMemoryLink& link, const std::vector<std::string>& conversation) {
        link.Connect();
        for (std::size_t i = 0; i < conversation.size(); ++i) {
            if (i < kConfigurationMessages) {
                link.Receive(conversation[i]);
            } else {
                link.ReceiveWhenWaiting(conversation[i]);
            }
        }
    }

    OrvaneTest::TempDir logDirectory;
    OrvaneTest::TempDir scripts;
    std::string script;
    std::string previousLogName;
};

TEST_F(DebugServerAllocFailureTest, EachRunWithAllocationsFailingEndsCleanly) {
    const std::vector<std::string> conversation = Conversation(script);
    for (const bool vm : {false, true}) {
        for (const bool persistent : {false, true}) {
            SCOPED_TRACE(std::string(vm ? "the VM's" : "the process's") +
                         (persistent ? " allocations fail from the n-th on" : " n-th allocation fails"));
            long n = 1;
            for (;; ++n) {
                SCOPED_TRACE("n = " + std::to_string(n));
                Qel::IOrvane* host = GetOrvaneSingleton();
                ASSERT_NE(host, nullptr);
                lua_State* L = host->GetLuaState();
                OrvaneTest::CMemoryLink link(true);
                Queue(link, conversation);
                testing::internal::CaptureStdout();
                bool threw = false;
                bool failed = false;
                {
                    FailingLuaAllocator vmFailures(L, vm ? n : 0, persistent);
                    if (!vm) OrvaneTest::FailNthProcessAllocation(n, persistent);
                    try {
                        Serve(host, link);
                    } catch (...) {
                        threw = true;
                    }
                    failed = vm ? vmFailures.failed : false;
                    if (!vm) failed = OrvaneTest::StopFailingProcessAllocations();
                }
                testing::internal::GetCapturedStdout();
                EXPECT_FALSE(threw);
                EXPECT_EQ(lua_gettop(L), 0);
                const bool done = Completed(L);
                ReleaseOrvaneSingleton();
                if (!failed) {
                    EXPECT_TRUE(done);
                    EXPECT_GE(link.SentCount(), conversation.size());  // every request was answered
                    break;
                }
                if (HasFailure()) return;
            }
            RecordProperty(vm ? (persistent ? "vm, persistent" : "vm") : (persistent ? "process, persistent" : "process"), static_cast<int>(n));
            EXPECT_GT(n, 10);  // the conversation did allocate
        }
    }
}

}  // namespace
