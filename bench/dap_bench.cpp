// What an attached IDE costs a running script, side by side in one run: no
// client, a client attached with no breakpoints (on the main thread and on
// another), and a client with breakpoints in a function that is not running. The client is this
// program, speaking the protocol over the loopback. Prints the ratios.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "median_reporter.h"
#include "debugger/dap/debug_server.h"
#include "debugger/dap/message_framing.h"
#include "net/socket.h"
#include "orvane/Orvane.h"

namespace {

// Small calls in a loop, as in the console debugger's benchmark, and a
// function that never runs, for the breakpoints.
const char* const kWork =
    "local function add(a, b)\n"   // 1
    "  return a + b\n"             // 2
    "end\n"                        // 3
    "function Work(n)\n"           // 4
    "  local s = 0\n"              // 5
    "  for i = 1, n do\n"          // 6
    "    s = add(s, i)\n"          // 7
    "  end\n"                      // 8
    "  return s\n"                 // 9
    "end\n"                        // 10
    "function Other(x)\n"          // 11
    "  local y = x * 2\n"          // 12
    "  return y + 1\n"             // 13
    "end\n";                       // 14
const char* const kWorkName = "@bench_work.lua";
constexpr int kCallsPerRun = 5000;

lua_State* mainState = nullptr;
lua_State* plainThread = nullptr;     // made before the client attached: no hook
lua_State* attachedThread = nullptr;  // another thread, made after: given the count mask
Qel::Net::SocketHandle client = Qel::Net::kInvalidSocket;
int requestSeq = 1;

lua_State* NewThread() {
    lua_State* thread = lua_newthread(mainState);
    luaL_ref(mainState, LUA_REGISTRYINDEX);  // kept for the whole run
    return thread;
}

void RunWork(lua_State* L) {
    lua_getfield(L, LUA_GLOBALSINDEX, "Work");
    lua_pushinteger(L, kCallsPerRun);
    lua_pcall(L, 1, 0, 0);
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
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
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

bool SetBreakPointsInOther(bool on) {
    return Request("setBreakpoints",
                   std::string("{\"source\":{\"path\":\"/bench/bench_work.lua\"},\"breakpoints\":") +
                       (on ? "[{\"line\":12},{\"line\":13}]" : "[]") + "}");
}

void BM_NoClient(benchmark::State& state) {
    for (auto _ : state) RunWork(plainThread);
}

// Scripts run on the main thread, which runs with no hook while nothing is
// watched; the server's reader installs one when a message comes.
void BM_AttachedNoBreakpoints(benchmark::State& state) {
    if (!SetBreakPointsInOther(false)) state.SkipWithError("setBreakpoints failed");
    if (lua_gethookmask(mainState) != 0) state.SkipWithError("the main thread kept a hook");
    for (auto _ : state) RunWork(mainState);
}

// A coroutine keeps the count mask, so that its loops can be paused.
void BM_AttachedNoBreakpointsOtherThread(benchmark::State& state) {
    if (!SetBreakPointsInOther(false)) state.SkipWithError("setBreakpoints failed");
    lua_sethook(attachedThread, Qel::Dap::DebugHook, LUA_MASKCOUNT, 4096);  // as coroutine.create gives it
    for (auto _ : state) RunWork(attachedThread);
}

void BM_BreakpointsInOtherFunction(benchmark::State& state) {
    if (!SetBreakPointsInOther(true)) state.SkipWithError("setBreakpoints failed");
    for (auto _ : state) RunWork(mainState);
}

BENCHMARK(BM_NoClient);
BENCHMARK(BM_AttachedNoBreakpoints);
BENCHMARK(BM_AttachedNoBreakpointsOtherThread);
BENCHMARK(BM_BreakpointsInOtherFunction);

// The ratios, from the medians the reporter kept.
void PrintRatios(const OrvaneBench::MedianReporter& reporter) {
    const char* const pairs[][2] = {
        {"BM_AttachedNoBreakpoints", "BM_NoClient"},
        {"BM_AttachedNoBreakpointsOtherThread", "BM_NoClient"},
        {"BM_BreakpointsInOtherFunction", "BM_NoClient"},
    };
    std::printf("\nratios (median times):\n");
    for (const auto& pair : pairs) {
        const double ratio = reporter.Ratio(pair[0], pair[1]);
        if (ratio > 0) std::printf("  %-36s / %-12s %6.3f\n", pair[0], pair[1], ratio);
    }
}

bool Attach() {
    const int port = Qel::Dap::StartDebugServer(mainState, 0, false);
    if (port == 0) return false;
    client = Qel::Net::ConnectToLoopback(port);
    return client != Qel::Net::kInvalidSocket && Request("initialize", "{}") &&
           Request("attach", "{\"sourceRoot\":\"/bench\"}") && Request("configurationDone", "{}");
}

}  // namespace

int main(int argc, char** argv) {
    OrvaneBench::InitializeForMedians(argc, argv);

    Qel::IOrvane* host = GetOrvaneSingleton();
    if (host == nullptr) return 1;
    mainState = host->GetLuaState();
    if (luaL_loadbuffer(mainState, kWork, std::strlen(kWork), kWorkName) != 0 ||
        lua_pcall(mainState, 0, 0, 0) != 0)
        return 1;
    plainThread = NewThread();
    if (!Attach()) {
        std::fprintf(stderr, "dap_bench: could not attach to the debug server\n");
        return 1;
    }
    attachedThread = NewThread();

    OrvaneBench::MedianReporter reporter(OrvaneBench::TimeKind::kReal);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintRatios(reporter);
    benchmark::Shutdown();
    Qel::Net::CloseSocket(client);
    ReleaseOrvaneSingleton();
    return 0;
}
