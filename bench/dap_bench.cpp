// What an attached IDE costs a running script, side by side in one run: no
// client; a client attached with no breakpoints, on the main thread and on
// another; a client with breakpoints in a function that is not running; a
// client with a breakpoint in the running function that never stops it;
// and, for scale, an empty call hook and an empty line hook. The workloads
// are the debugger benchmark's two (a loop of small calls, a game frame)
// and two that lean on what the server watches while a client is attached:
// a loop of pcalls (the server's pcall sees the errors it catches) and a
// loop of coroutine resumes (each switch tells the session which thread
// runs). The client is this program, speaking the protocol over the
// loopback, and leaves for the cases without one. Prints the ratios to no
// client, and, where valgrind is installed, exact instruction counts of one
// run of each.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "debugger/dap/debug_server.h"
#include "debugger/dap/message_framing.h"
#include "debugger_workloads.h"
#include "instruction_count.h"
#include "median_reporter.h"
#include "net/socket.h"
#include "orvane/Orvane.h"

namespace {

using OrvaneBench::DebuggerWorkload;

enum class Case {
    kNoClient,
    kAttached,             // main thread: no hook while nothing is watched
    kAttachedOtherThread,  // another thread, made while attached: no hook either
    kBreakPointsElsewhere,
    kBreakPointInRunning,  // on a line of the measured function, with a condition that never holds
    kEmptyCallHook,
    kEmptyLineHook,
};
constexpr int kCaseCount = 7;
const char* const kCaseNames[kCaseCount] = {
    "no client", "attached", "attached, other thread", "breakpoints in Idle",
    "breakpoint in the running fn", "empty call hook", "empty line hook"};

// The server's own workloads, beside the debugger benchmark's.
const char* const kPcallHeavy =
    "local function add(a, b) return a + b end\n"  // 1
    "function PcallHeavy(n)\n"                     // 2
    "  local s = 0\n"                              // 3
    "  for i = 1, n do\n"                          // 4
    "    local ok, v = pcall(add, s, i)\n"         // 5
    "    s = v\n"                                  // 6
    "  end\n"                                      // 7
    "  return s\n"                                 // 8
    "end\n"                                        // 9
    "function Idle(x)\n"                           // 10
    "  local y = x * 2\n"                          // 11
    "  return y + 1\n"                             // 12
    "end\n";                                       // 13
const char* const kResumeHeavy =
    "local worker = coroutine.create(function(x)\n"          // 1
    "  while true do x = coroutine.yield(x + 1) end\n"       // 2
    "end)\n"                                                 // 3
    "function ResumeHeavy(n)\n"                              // 4
    "  local s = 0\n"                                        // 5
    "  for i = 1, n do\n"                                    // 6
    "    local ok, v = coroutine.resume(worker, i)\n"        // 7
    "    s = s + v\n"                                        // 8
    "  end\n"                                                // 9
    "  return s\n"                                           // 10
    "end\n"                                                  // 11
    "function Idle(x)\n"                                     // 12
    "  local y = x * 2\n"                                    // 13
    "  return y + 1\n"                                       // 14
    "end\n";                                                 // 15

const DebuggerWorkload kServerWorkloads[] = {
    {"pcalls", "PcallHeavy", "@bench_pcalls.lua", kPcallHeavy, 11, 12},
    {"resumes", "ResumeHeavy", "@bench_resumes.lua", kResumeHeavy, 13, 14},
};

// Every workload, with the line of its measured function that the
// breakpoint in the running function sits on (its last line: it runs once
// per call, and its condition is false).
struct Workload {
    const DebuggerWorkload* script;
    unsigned int runningLine;
};
const Workload kWorkloads[] = {
    {&OrvaneBench::kDebuggerWorkloads[0], 9},
    {&OrvaneBench::kDebuggerWorkloads[1], 23},
    {&kServerWorkloads[0], 8},
    {&kServerWorkloads[1], 10},
};
constexpr int kWorkloadCount = 4;
const char* const kWorkloadLabels[kWorkloadCount] = {"calls", "game", "pcalls", "resumes"};

lua_State* mainState = nullptr;
lua_State* plainThread = nullptr;  // made before the client attached: no hook
int serverPort = 0;
Qel::Net::SocketHandle client = Qel::Net::kInvalidSocket;
int requestSeq = 1;

lua_State* NewThread() {
    lua_State* thread = lua_newthread(mainState);
    luaL_ref(mainState, LUA_REGISTRYINDEX);  // kept for the whole run
    return thread;
}

bool LoadServerWorkloads() {
    for (const DebuggerWorkload& workload : kServerWorkloads) {
        if (luaL_loadbuffer(mainState, workload.text, std::strlen(workload.text), workload.chunkName) != 0 ||
            lua_pcall(mainState, 0, 0, 0) != 0)
            return false;
    }
    return true;
}

// Sends one request and serves it until its response is back.
bool Request(const std::string& command, const std::string& arguments) {
    const std::string body = "{\"seq\":" + std::to_string(requestSeq++) +
                             ",\"type\":\"request\",\"command\":\"" + command +
                             "\",\"arguments\":" + arguments + "}";
    const std::string framed = Qel::Dap::FrameMessage(body);
    if (!Qel::Net::SendAll(client, framed.data(), framed.size())) return false;
    const std::string wanted = "\"command\":\"" + command + "\"";
    std::string received;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (received.find(wanted) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        Qel::Dap::ServeDebugClient();
        if (Qel::Net::WaitReadable(client, 1) != 1) continue;
        char buffer[4096];
        const long count = Qel::Net::ReceiveSome(client, buffer, sizeof buffer);
        if (count <= 0) return false;
        received.append(buffer, static_cast<std::size_t>(count));
    }
    return true;
}

std::string Lines(unsigned int first, unsigned int last, const char* extra) {
    std::string lines = "[";
    for (unsigned int line = first; line <= last; ++line)
        lines += (line == first ? "" : ",") + std::string("{\"line\":") + std::to_string(line) + extra + "}";
    return lines + "]";
}

// The breakpoints of every workload file: on Idle's lines, on the line of
// the running function (whose condition never holds), or none.
bool SetBreakPoints(Case which) {
    for (const Workload& workload : kWorkloads) {
        const DebuggerWorkload& script = *workload.script;
        std::string lines = "[]";
        if (which == Case::kBreakPointsElsewhere) lines = Lines(script.idleFirstLine, script.idleLastLine, "");
        if (which == Case::kBreakPointInRunning)
            lines = Lines(workload.runningLine, workload.runningLine, ",\"condition\":\"false\"");
        const std::string path = std::string("/bench/") + (script.chunkName + 1);
        if (!Request("setBreakpoints", "{\"source\":{\"path\":\"" + path + "\"},\"breakpoints\":" + lines + "}"))
            return false;
    }
    return true;
}

// The events a thread's hook waits for, without the count event of an
// interrupt that the last messages armed (served at its first instruction).
int WatchedEvents(lua_State* L) { return lua_gethookmask(L) & ~LUA_MASKCOUNT; }

// The client attached (with its breakpoints cleared) or gone.
bool BeAttached(bool attached) {
    const bool now = client != Qel::Net::kInvalidSocket;
    if (attached == now) return true;
    if (!attached) {
        Request("disconnect", "{}");
        Qel::Net::CloseSocket(client);
        client = Qel::Net::kInvalidSocket;
        // The departure comes through the server's thread.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (WatchedEvents(mainState) != 0 && std::chrono::steady_clock::now() < deadline) {
            Qel::Dap::ServeDebugClient();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return WatchedEvents(mainState) == 0;
    }
    client = Qel::Net::ConnectToLoopback(serverPort);
    return client != Qel::Net::kInvalidSocket && Request("initialize", "{}") &&
           Request("attach", "{\"sourceRoot\":\"/bench\"}") && Request("configurationDone", "{}");
}

void EmptyHook(lua_State*, lua_Debug*) {}


// A thread in the state of the case, or null (with the reason printed).
lua_State* ThreadFor(Case which) {
    lua_sethook(plainThread, nullptr, 0, 0);
    const bool attached = which != Case::kNoClient && which != Case::kEmptyCallHook && which != Case::kEmptyLineHook;
    if (!BeAttached(attached) || (attached && !SetBreakPoints(which))) {
        std::fprintf(stderr, "dap_bench: %s: could not attach\n", kCaseNames[static_cast<int>(which)]);
        return nullptr;
    }
    switch (which) {
        case Case::kNoClient:
            return plainThread;
        case Case::kAttached:
            if (WatchedEvents(mainState) != 0) break;
            return mainState;
        case Case::kAttachedOtherThread: {
            lua_State* thread = NewThread();
            if (WatchedEvents(thread) != 0) break;
            return thread;
        }
        case Case::kBreakPointsElsewhere:
        case Case::kBreakPointInRunning:
            if (WatchedEvents(mainState) != LUA_MASKCALL) break;
            return mainState;
        case Case::kEmptyCallHook:
            lua_sethook(plainThread, EmptyHook, LUA_MASKCALL, 0);
            return plainThread;
        case Case::kEmptyLineHook:
            lua_sethook(plainThread, EmptyHook, LUA_MASKLINE, 0);
            return plainThread;
    }
    std::fprintf(stderr, "dap_bench: %s: not in the expected state\n", kCaseNames[static_cast<int>(which)]);
    return nullptr;
}

void BM_Case(benchmark::State& state, Case which, const Workload* workload) {
    lua_State* thread = ThreadFor(which);
    if (thread == nullptr) {
        state.SkipWithError("not in the expected state");
        return;
    }
    for (auto _ : state) orvane_bench_measured(thread, workload->script->function, OrvaneBench::kUnitsPerRun);
    lua_sethook(plainThread, nullptr, 0, 0);
}

std::string BenchName(int which, int workload) {
    return std::string(kWorkloadLabels[workload]) + "/" + kCaseNames[which];
}

void RegisterBenchmarks() {
    for (int workload = 0; workload < kWorkloadCount; ++workload)
        for (int which = 0; which < kCaseCount; ++which)
            benchmark::RegisterBenchmark(BenchName(which, workload).c_str(), BM_Case, static_cast<Case>(which),
                                         &kWorkloads[workload]);
}

void PrintRatios(const OrvaneBench::MedianReporter& reporter) {
    std::printf("\ntime against no client (median times):\n");
    for (int workload = 0; workload < kWorkloadCount; ++workload)
        for (int which = 1; which < kCaseCount; ++which)
            std::printf("  %-8s %-28s %6.3fx\n", kWorkloadLabels[workload], kCaseNames[which],
                        reporter.Ratio(BenchName(which, workload), BenchName(0, workload)));
}

// Child mode: one measured run of one case, counted by callgrind.
int CountOnce(int which, int workload) {
    if (which < 0 || which >= kCaseCount || workload < 0 || workload >= kWorkloadCount) return 1;
    lua_State* thread = ThreadFor(static_cast<Case>(which));
    if (thread == nullptr) return 1;
    OrvaneBench::CountOneRun(thread, kWorkloads[workload].script->function, OrvaneBench::kUnitsPerRun);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Qel::IOrvane* host = GetOrvaneSingleton();
    if (host == nullptr) return 1;
    mainState = host->GetLuaState();
    if (!OrvaneBench::LoadDebuggerWorkloads(mainState) || !LoadServerWorkloads()) return 1;
    plainThread = NewThread();
    serverPort = Qel::Dap::StartDebugServer(mainState, 0, false);
    if (serverPort == 0) {
        std::fprintf(stderr, "dap_bench: the debug server did not start\n");
        return 1;
    }
    int status = 0;
    if (argc == 4 && std::strcmp(argv[1], "--count") == 0) {
        status = CountOnce(std::atoi(argv[2]), std::atoi(argv[3]));
    } else {
        OrvaneBench::InitializeForMedians(argc, argv);
        RegisterBenchmarks();
        OrvaneBench::MedianReporter reporter(OrvaneBench::TimeKind::kReal);
        benchmark::RunSpecifiedBenchmarks(&reporter);
        PrintRatios(reporter);
        OrvaneBench::PrintInstructionCounts(kCaseNames, kCaseCount, kWorkloadLabels, kWorkloadCount);
        benchmark::Shutdown();
    }
    BeAttached(false);
    ReleaseOrvaneSingleton();
    return status;
}
