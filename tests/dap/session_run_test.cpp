// The debug server in process, with a client of this test on the loopback,
// for what the Node tests cannot reach: a coroutine the host resumes from C,
// and the fallback where the VM's call records cannot be read. The client
// answers stops from a thread of its own while the script thread is
// stopped.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

extern "C" {
#include <lauxlib.h>
}

#include "debugger/dap/debug_server.h"
#include "debugger/dap/message_framing.h"
#include "debugger/running_function.h"
#include "net/socket.h"
#include "support/host_fixture.h"

namespace {

using Json = nlohmann::json;

// A protocol client: requests out, messages in, each wait bounded.
class TestClient {
public:
    ~TestClient() {
        if (socket != Qel::Net::kInvalidSocket) Qel::Net::CloseSocket(socket);
    }
    bool Connect(int port) {
        socket = Qel::Net::ConnectToLoopback(port);
        return socket != Qel::Net::kInvalidSocket;
    }
    void Send(const std::string& command, const Json& arguments) {
        const Json request = {{"seq", seq++}, {"type", "request"}, {"command", command},
                              {"arguments", arguments}};
        const std::string framed = Qel::Dap::FrameMessage(request.dump());
        Qel::Net::SendAll(socket, framed.data(), framed.size());
    }
    // The next message that is the response to command or the event named
    // so; serve runs between reads (the script thread serves the session
    // when no script runs). Null when none came in time.
    Json WaitFor(const std::string& name, void (*serve)() = nullptr, int milliseconds = 20000) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        for (;;) {
            for (auto it = received.begin(); it != received.end(); ++it) {
                if (it->value("command", "") == name || it->value("event", "") == name) {
                    Json found = *it;
                    received.erase(it);
                    return found;
                }
            }
            if (std::chrono::steady_clock::now() > deadline) return nullptr;
            if (serve != nullptr) serve();
            if (Qel::Net::WaitReadable(socket, 10) != 1) continue;
            char buffer[4096];
            const long count = Qel::Net::ReceiveSome(socket, buffer, sizeof buffer);
            if (count <= 0) return nullptr;
            reader.Append(buffer, static_cast<std::size_t>(count));
            std::string body, error;
            while (reader.Next(body, error) == Qel::Dap::CMessageReader::Result::kMessage)
                received.push_back(Json::parse(body));
        }
    }
    Json Request(const std::string& command, const Json& arguments, void (*serve)() = nullptr) {
        Send(command, arguments);
        return WaitFor(command, serve);
    }

private:
    Qel::Net::SocketHandle socket = Qel::Net::kInvalidSocket;
    Qel::Dap::CMessageReader reader;
    std::vector<Json> received;
    int seq = 1;
};

void Serve() { Qel::Dap::ServeDebugClient(); }

class SessionRunTest : public OrvaneTest::HostTest {
protected:
    void TearDown() override {
        Qel::Dap::StopDebugServer();
        Qel::PretendRunningFunctionsUnreadable(false);
        HostTest::TearDown();
    }

    // A file of the script's folder, as the client names it and as the
    // chunk is loaded.
    void Attach(const std::string& file, const std::string& text, int line) {
        scripts.WriteFile(file, text);
        const int port = Qel::Dap::StartDebugServer(L, 0, false);
        ASSERT_NE(port, 0);
        ASSERT_TRUE(client.Connect(port));
        ASSERT_FALSE(client.Request("initialize", Json::object(), Serve).is_null());
        ASSERT_FALSE(client.Request("attach", {{"sourceRoot", scripts.path()}}, Serve).is_null());
        const Json set = client.Request(
            "setBreakpoints",
            {{"source", {{"path", scripts.path() + "/" + file}}}, {"breakpoints", {{{"line", line}}}}},
            Serve);
        ASSERT_TRUE(set["body"]["breakpoints"][0]["verified"].get<bool>());
        ASSERT_FALSE(client.Request("configurationDone", Json::object(), Serve).is_null());
    }

    // Answers each stop from another thread, until the script is done: the
    // top frame's line and the number of frames, then continue.
    void AnswerStops() {
        scriptDone = false;
        answering = std::thread([this] {
            for (;;) {
                if (client.WaitFor("stopped", nullptr, 100).is_null()) {
                    if (scriptDone) return;
                    continue;
                }
                const Json trace = client.Request("stackTrace", {{"threadId", 1}});
                const Json& frames = trace["body"]["stackFrames"];
                stops.push_back({frames[0]["line"].get<int>(), static_cast<int>(frames.size())});
                client.Request("continue", {{"threadId", 1}});
            }
        });
    }
    void StopAnswering() {
        scriptDone = true;
        answering.join();
    }

    struct Stop {
        int line;
        int frames;
    };
    OrvaneTest::TempDir scripts;
    TestClient client;
    std::thread answering;
    std::atomic<bool> scriptDone{false};
    std::vector<Stop> stops;
};

// The thread was made before the client attached and carries no hook; the
// host resumes it with lua_resume, past every replaced function. With the
// call records unread, every thread watches every line instead.
TEST_F(SessionRunTest, ABreakpointStopsInAThreadTheHostResumesFromC) {
    for (const bool unreadable : {false, true}) {
        SCOPED_TRACE(unreadable ? "every line watched" : "calls watched");
        RebuildHost();
        stops.clear();
        Qel::PretendRunningFunctionsUnreadable(unreadable);
        const char* const body = "local function f()\n  return 1\nend\nf()\nf()\n";
        lua_State* thread = lua_newthread(L);
        const int threadRef = luaL_ref(L, LUA_REGISTRYINDEX);
        ASSERT_EQ(luaL_loadbuffer(thread, body, std::strlen(body), "@hostco.lua"), 0);
        Attach("hostco.lua", body, 2);
        AnswerStops();
        EXPECT_EQ(lua_resume(thread, 0), 0);
        StopAnswering();
        ASSERT_EQ(stops.size(), 2u);
        EXPECT_EQ(stops[0].line, 2);
        EXPECT_EQ(stops[0].frames, 2);  // f and the thread's chunk: the thread's own stack
        Qel::Dap::StopDebugServer();
        luaL_unref(L, LUA_REGISTRYINDEX, threadRef);
    }
}

}  // namespace
