// The in-process client of the debug session tests.
#include "session_fixture.h"

#include <chrono>
#include <fstream>

#include "debugger/dap/debug_server.h"

namespace OrvaneTest {

namespace {

// Bounds each wait in Request and NextEvent. Both return as soon as their message is there, so the
// full time passes only when none comes.
constexpr int kWaitMilliseconds = 5000;

}  // namespace

void DebugSessionTest::SetUp() {
    HostTest::SetUp();
    ASSERT_TRUE(Qel::Dap::StartDebugServerWithLink(L, link));
    link.Connect();
}

void DebugSessionTest::TearDown() {
    // The script's thread runs in the host and the session, so it has to end before either is torn
    // down.
    if (game.joinable()) {
        link.Leave();  // a script still stopped runs on
        game.join();
    }
    Qel::Dap::StopDebugServer();
    HostTest::TearDown();
}

std::size_t DebugSessionTest::SendRaw(const std::string& body) {
    // Counted before the body goes in, so that a reply sent while Receive is still running lies
    // past this mark.
    const std::size_t before = link.SentCount();
    link.Receive(body);
    return before;
}

std::vector<Json> DebugSessionTest::Messages() {
    std::vector<Json> messages;
    for (const std::string& body : link.SentSince(0)) messages.push_back(Json::parse(body));
    return messages;
}

std::vector<Json> DebugSessionTest::ResponsesTo(long long seq, std::size_t first) {
    std::vector<Json> responses;
    for (const std::string& body : link.SentSince(first)) {
        const Json message = Json::parse(body);
        // The default is -1LL rather than -1 because value() returns the type of its default, and
        // seq is a long long.
        if (message.value("type", "") == "response" && message.value("request_seq", -1LL) == seq)
            responses.push_back(message);
    }
    return responses;
}

// Hands back the first matching response, whether it reports success or failure; checking
// "success" is left to the caller. A timeout fails the test and gives null.
Json DebugSessionTest::Request(const std::string& command, const Json& arguments) {
    const long long seq = nextSeq++;
    const Json request = {{"seq", seq}, {"type", "request"}, {"command", command}, {"arguments", arguments}};
    const std::size_t before = SendRaw(request.dump());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMilliseconds);
    while (std::chrono::steady_clock::now() < deadline) {
        // While a script runs, its own thread serves the session; serving here as well would put
        // two threads in one Lua state.
        if (!gameRunning) Qel::Dap::ServeDebugClient();
        const std::vector<Json> responses = ResponsesTo(seq, before);
        if (!responses.empty()) return responses[0];
        link.WaitForMoreThan(link.SentCount(), 10);
    }
    ADD_FAILURE() << "no response to " << command;
    return Json();
}

Json DebugSessionTest::NextEvent(const std::string& event) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMilliseconds);
    do {
        if (!gameRunning) Qel::Dap::ServeDebugClient();
        std::size_t seen = 0;
        for (const std::string& body : link.SentSince(0)) {
            const Json message = Json::parse(body);
            if (message.value("type", "") != "event" || message.value("event", "") != event) continue;
            // Each call rescans from the first message and skips as many events of this name as
            // were taken before. With two "stopped" events taken, seen passes 0 and 1 and the
            // third is returned, even if it arrived before this call. Other names keep their own
            // counts.
            if (seen++ == eventsTaken[event]) {
                ++eventsTaken[event];
                return message;
            }
        }
        link.WaitForMoreThan(link.SentCount(), 10);
    } while (std::chrono::steady_clock::now() < deadline);
    return Json();
}

void DebugSessionTest::Configure(const Json& breakpoints, const Json& attach) {
    ASSERT_TRUE(Request("initialize", {{"adapterID", "orvane"}})["success"].get<bool>());
    Json arguments = attach;
    // Set after the copy, so the test's folder replaces a sourceRoot given in attach.
    arguments["sourceRoot"] = scripts.path();
    ASSERT_TRUE(Request("attach", arguments)["success"].get<bool>());
    for (const auto& file : breakpoints.items()) SetBreakPoints(file.key(), file.value());
    ASSERT_TRUE(Request("configurationDone")["success"].get<bool>());
}

Json DebugSessionTest::SetBreakPoints(const std::string& file, const Json& lines) {
    Json wanted = Json::array();
    // A bare 4 becomes {"line": 4}; anything else goes out unchanged, which lets a test send a
    // malformed entry.
    for (const Json& line : lines) wanted.push_back(line.is_number() ? Json{{"line", line}} : line);
    return Request("setBreakpoints", {{"source", {{"path", ScriptPath(file)}}}, {"breakpoints", wanted}});
}

std::string DebugSessionTest::ScriptPath(const std::string& name) const { return scripts.path() + "/" + name; }

std::string DebugSessionTest::WriteScript(const std::string& name, const std::string& text) {
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // script can load it. Binary mode keeps "\n" a single byte on every platform.
    std::ofstream(ScriptPath(name), std::ios::binary) << text;
    return ScriptPath(name);
}

void DebugSessionTest::StartScript(const std::string& name) {
    // Assigning to a std::thread that is still joinable would terminate the process. This join has
    // no time limit, so an earlier script held at a stop must be continued first.
    if (game.joinable()) game.join();
    // Set before the thread exists; otherwise a WaitForScript right after could see false and take
    // the script for finished.
    gameRunning = true;
    const std::string path = ScriptPath(name);
    game = std::thread([this, path] {
        host->DoFile(path.c_str());
        gameRunning = false;
    });
}

bool DebugSessionTest::WaitForScript(int milliseconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (gameRunning && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // On a timeout the thread stays joinable, and TearDown ends it.
    if (gameRunning) return false;
    if (game.joinable()) game.join();
    return true;
}

Json DebugSessionTest::Stopped(const std::string& reason) {
    const Json event = NextEvent("stopped");
    if (event.is_null()) {
        ADD_FAILURE() << "no stop";
        return Json::array();
    }
    if (!reason.empty()) {
        // A wrong reason fails the test but still yields the frames, so the test can go on and
        // continue the script.
        EXPECT_EQ(event["body"]["reason"], reason);
    }
    return Request("stackTrace", {{"threadId", 1}})["body"]["stackFrames"];
}

std::map<std::string, Json> DebugSessionTest::ScopeVariables(long long frameId, const std::string& scope) {
    std::map<std::string, Json> variables;
    const Json scopes = Request("scopes", {{"frameId", frameId}});
    for (const Json& entry : scopes["body"]["scopes"]) {
        if (entry["name"] != scope) continue;
        const Json listed = Request("variables", {{"variablesReference", entry["variablesReference"]}});
        // When a scope lists a name twice, the later entry wins. An unknown scope leaves the map
        // empty, and at() on it throws.
        for (const Json& variable : listed["body"]["variables"]) variables[variable["name"]] = variable;
    }
    return variables;
}

}  // namespace OrvaneTest
