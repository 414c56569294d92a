// The benchmarks' protocol client over the loopback.
#include "dap_bench_client.h"

#include <chrono>
#include <thread>

#include "debugger/dap/debug_server.h"
#include "debugger/dap/message_framing.h"
#include "net/socket.h"

namespace OrvaneBench {

namespace {

// kInvalidSocket means no client is attached; DetachClient puts it back after closing.
Qel::Net::SocketHandle client = Qel::Net::kInvalidSocket;
int requestSeq = 1;

}  // namespace

// Sends one framed request, then alternates between serving the server and reading the socket on
// this one thread. False on a failed send, a closed or failed read, or after 30 seconds.
bool Request(const std::string& command, const std::string& arguments) {
    const std::string body = "{\"seq\":" + std::to_string(requestSeq++) +
                             ",\"type\":\"request\",\"command\":\"" + command +
                             "\",\"arguments\":" + arguments + "}";
    const std::string framed = Qel::Dap::FrameMessage(body);
    if (!Qel::Net::SendAll(client, framed.data(), framed.size())) return false;
    // The response is recognised by its command text, not by its sequence number. The search runs
    // over everything received so far, so a name split between two reads is still found.
    const std::string wanted = "\"command\":\"" + command + "\"";
    std::string received;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (received.find(wanted) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        Qel::Dap::ServeDebugClient();
        // The short wait brings the loop back to serving, without which no answer would be
        // produced.
        if (Qel::Net::WaitReadable(client, 1) != 1) continue;
        char buffer[4096];
        const long count = Qel::Net::ReceiveSome(client, buffer, sizeof buffer);
        if (count <= 0) return false;
        received.append(buffer, static_cast<std::size_t>(count));
    }
    return true;
}

bool SetBreakPointsOf(const char* chunkName, const std::string& breakpoints) {
    // Skips the leading @, so "@bench_calls.lua" becomes "/bench/bench_calls.lua", below the
    // source root given at attach.
    const std::string path = std::string("/bench/") + (chunkName + 1);
    return Request("setBreakpoints", "{\"source\":{\"path\":\"" + path + "\"},\"breakpoints\":" + breakpoints + "}");
}

bool AttachClient(lua_State* L) {
    const int port = Qel::Dap::StartDebugServer(L, 0, false);
    if (port == 0) return false;
    client = Qel::Net::ConnectToLoopback(port);
    // The requests run in this order and stop at the first failure. The socket then stays open
    // until DetachClient.
    return client != Qel::Net::kInvalidSocket && Request("initialize", "{}") &&
           Request("attach", "{\"sourceRoot\":\"/bench\"}") && Request("configurationDone", "{}");
}

void DetachClient(bool stopServer) {
    if (client != Qel::Net::kInvalidSocket) {
        Request("disconnect", "{}");
        Qel::Net::CloseSocket(client);
        client = Qel::Net::kInvalidSocket;
        // The departure comes through the server's socket thread.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        // Without stopServer the server is served for the full 200 ms.
        while (!stopServer && std::chrono::steady_clock::now() < deadline) {
            Qel::Dap::ServeDebugClient();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    if (stopServer) Qel::Dap::StopDebugServer();
}

bool IsClientAttached() { return client != Qel::Net::kInvalidSocket; }

}  // namespace OrvaneBench
