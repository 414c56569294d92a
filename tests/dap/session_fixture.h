// A host with a debug session whose client is the test, through a memory
// link: requests are sent and their responses awaited as a client would,
// while scripts run on a thread of their own (the game's), which serves
// them from its hook and its stops. Between script runs the test's thread
// serves them, as the game's frame loop would.
#pragma once

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "memory_link.h"
#include "support/host_fixture.h"

namespace OrvaneTest {

using Json = nlohmann::json;

class DebugSessionTest : public HostTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Sends a request and waits for its response, which it returns.
    Json Request(const std::string& command, const Json& arguments = Json::object());
    // Sends a message body as it is; returns the number of messages the
    // session had sent before it.
    std::size_t SendRaw(const std::string& body);
    // The responses to request_seq seq among the messages sent from first on.
    std::vector<Json> ResponsesTo(long long seq, std::size_t first = 0);
    // The next event named event not taken yet, waiting at most 5 s (null
    // when none came).
    Json NextEvent(const std::string& event);
    // Every message the session sent, parsed.
    std::vector<Json> Messages();

    // initialize, attach (with extra attach arguments), breakpoints of
    // { "file.lua": [lines or {line, condition, ...}] } and configurationDone.
    void Configure(const Json& breakpoints = Json::object(), const Json& attach = Json::object());
    Json SetBreakPoints(const std::string& file, const Json& lines);

    // A script file in the test's folder; its path.
    std::string WriteScript(const std::string& name, const std::string& text);
    std::string ScriptPath(const std::string& name) const;
    // Runs the file with DoFile on the game's thread; waits for it to end.
    void StartScript(const std::string& name);
    bool WaitForScript(int milliseconds = 10000);
    // Waits for a stop (of reason, when not empty); the stack's frames.
    Json Stopped(const std::string& reason = std::string());
    // The variables of a scope ("Locals", "Upvalues", "Globals") of a frame, by name.
    std::map<std::string, Json> ScopeVariables(long long frameId, const std::string& scope);

    CMemoryLink link;
    TempDir scripts;

private:
    long long nextSeq = 1000;  // apart from the seqs a test writes itself
    std::map<std::string, std::size_t> eventsTaken;
    std::thread game;
    std::atomic<bool> gameRunning{false};
};

}  // namespace OrvaneTest
