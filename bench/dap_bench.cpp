// What an attached IDE costs a running script, side by side in one run, on
// the debugger benchmark's two workloads: no client; a client attached with
// no breakpoints, on the main thread and on another; a client with
// breakpoints in a function that is not running; and, for scale, an empty
// call hook and an empty line hook. The client is this program, speaking
// the protocol over the loopback. Prints the ratios to no client, and,
// where valgrind is installed, exact instruction counts of one run of each.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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
using OrvaneBench::kDebuggerWorkloadCount;
using OrvaneBench::kDebuggerWorkloads;

enum class Case {
    kNoClient,
    kAttached,             // main thread: no hook while nothing is watched
    kAttachedOtherThread,  // another thread, made while attached: no hook either
    kBreakPointsElsewhere,
    kEmptyCallHook,
    kEmptyLineHook,
};
constexpr int kCaseCount = 6;
const char* const kCaseNames[kCaseCount] = {
    "no client", "attached", "attached, other thread", "breakpoints in Idle",
    "empty call hook", "empty line hook"};

lua_State* mainState = nullptr;
lua_State* plainThread = nullptr;  // made before the client attached: no hook
Qel::Net::SocketHandle client = Qel::Net::kInvalidSocket;
int requestSeq = 1;

lua_State* NewThread() {
    lua_State* thread = lua_newthread(mainState);
    luaL_ref(mainState, LUA_REGISTRYINDEX);  // kept for the whole run
    return thread;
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

// The breakpoints of every workload file: on Idle's lines, or none.
bool SetBreakPoints(bool inIdle) {
    for (const DebuggerWorkload& workload : kDebuggerWorkloads) {
        std::string lines = "[]";
        if (inIdle) {
            lines = "[";
            for (unsigned int line = workload.idleFirstLine; line <= workload.idleLastLine; ++line)
                lines += (line == workload.idleFirstLine ? "" : ",") +
                         std::string("{\"line\":") + std::to_string(line) + "}";
            lines += "]";
        }
        const std::string path = std::string("/bench/") + (workload.chunkName + 1);
        if (!Request("setBreakpoints", "{\"source\":{\"path\":\"" + path +
                                           "\"},\"breakpoints\":" + lines + "}"))
            return false;
    }
    return true;
}

bool Attach() {
    const int port = Qel::Dap::StartDebugServer(mainState, 0, false);
    if (port == 0) return false;
    client = Qel::Net::ConnectToLoopback(port);
    return client != Qel::Net::kInvalidSocket && Request("initialize", "{}") &&
           Request("attach", "{\"sourceRoot\":\"/bench\"}") && Request("configurationDone", "{}");
}

void EmptyHook(lua_State*, lua_Debug*) {}

// A thread in the state of the case, or null (with the reason printed).
lua_State* ThreadFor(Case which) {
    switch (which) {
        case Case::kNoClient:
            return plainThread;
        case Case::kAttached:
            if (!SetBreakPoints(false) || lua_gethookmask(mainState) != 0) break;
            return mainState;
        case Case::kAttachedOtherThread: {
            if (!SetBreakPoints(false)) break;
            lua_State* thread = NewThread();
            if (lua_gethookmask(thread) != 0) break;
            return thread;
        }
        case Case::kBreakPointsElsewhere:
            if (!SetBreakPoints(true) || lua_gethookmask(mainState) != LUA_MASKCALL) break;
            return mainState;
        case Case::kEmptyCallHook:
            lua_sethook(plainThread, EmptyHook, LUA_MASKCALL, 0);
            return plainThread;
        case Case::kEmptyLineHook:
            lua_sethook(plainThread, EmptyHook, LUA_MASKLINE, 0);
            return plainThread;
    }
    std::fprintf(stderr, "dap_bench: %s: not in the expected state\n",
                 kCaseNames[static_cast<int>(which)]);
    return nullptr;
}

void BM_Case(benchmark::State& state, Case which, const DebuggerWorkload* workload) {
    lua_State* thread = ThreadFor(which);
    if (thread == nullptr) {
        state.SkipWithError("not in the expected state");
        return;
    }
    for (auto _ : state) orvane_bench_measured(thread, workload->function, OrvaneBench::kUnitsPerRun);
    lua_sethook(plainThread, nullptr, 0, 0);
}

std::string BenchName(int which, const DebuggerWorkload& workload) {
    return std::string(workload.label) + "/" + kCaseNames[which];
}

void RegisterBenchmarks() {
    for (const DebuggerWorkload& workload : kDebuggerWorkloads)
        for (int which = 0; which < kCaseCount; ++which)
            benchmark::RegisterBenchmark(BenchName(which, workload).c_str(), BM_Case,
                                         static_cast<Case>(which), &workload);
}

void PrintRatios(const OrvaneBench::MedianReporter& reporter) {
    std::printf("\ntime against no client (median times):\n");
    for (const DebuggerWorkload& workload : kDebuggerWorkloads)
        for (int which = 1; which < kCaseCount; ++which)
            std::printf("  %-8s %-24s %6.3fx\n", workload.label, kCaseNames[which],
                        reporter.Ratio(BenchName(which, workload), BenchName(0, workload)));
}

// Child mode: one measured run of one case, counted by callgrind.
int CountOnce(int which, int workload) {
    lua_State* thread = ThreadFor(static_cast<Case>(which));
    if (thread == nullptr) return 1;
    OrvaneBench::CountOneRun(thread, kDebuggerWorkloads[workload].function, OrvaneBench::kUnitsPerRun);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Qel::IOrvane* host = GetOrvaneSingleton();
    if (host == nullptr) return 1;
    mainState = host->GetLuaState();
    if (!OrvaneBench::LoadDebuggerWorkloads(mainState)) return 1;
    plainThread = NewThread();
    if (!Attach()) {
        std::fprintf(stderr, "dap_bench: could not attach to the debug server\n");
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
        OrvaneBench::PrintInstructionCounts(kCaseNames, kCaseCount, OrvaneBench::kDebuggerWorkloadLabels,
                                            kDebuggerWorkloadCount);
        benchmark::Shutdown();
    }
    Qel::Net::CloseSocket(client);
    ReleaseOrvaneSingleton();
    return status;
}
