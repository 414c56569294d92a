// The session's protocol plumbing: the command table, requests in and
// responses and events out, the client's arrival and departure, and the
// requests that start, configure and end a session.
#include "debugger/dap/session.h"

#include <exception>

#include "base/log_line.h"
#include "debugger/dap/debug_server.h"

namespace Qel {
namespace Dap {

namespace {

// How long one wait for the client lasts before the waiter looks again.
constexpr int kWaitMilliseconds = 100;

const char* const kThreadName = "main";

// Where the breakpoint filter keeps the strings it knows, in the registry.
const char* const kFilterPinsKey = "Orvane.DebugServer.FilterStrings";

// The key under which the stepped thread is kept alive while it is the
// engine's.
char stepAnchorKey;

}  // namespace

const CSession::Command CSession::kCommands[] = {
    {"initialize", &CSession::Initialize, false},
    {"attach", &CSession::Attach, false},
    {"launch", &CSession::Attach, false},
    {"configurationDone", &CSession::ConfigurationDone, false},
    {"setBreakpoints", &CSession::SetBreakPoints, false},
    {"setExceptionBreakpoints", &CSession::SetExceptionBreakPoints, false},
    {"threads", &CSession::Threads, false},
    {"continue", &CSession::Continue, true},
    {"next", &CSession::Next, true},
    {"stepIn", &CSession::StepIn, true},
    {"stepOut", &CSession::StepOut, true},
    {"pause", &CSession::Pause, false},
    {"disconnect", &CSession::Disconnect, false},
    {"terminate", &CSession::Disconnect, false},
    {"stackTrace", &CSession::StackTrace, true},
    {"scopes", &CSession::Scopes, true},
    {"variables", &CSession::Variables, true},
    {"evaluate", &CSession::Evaluate, true},
    {"setVariable", &CSession::SetVariable, true},
    {"source", &CSession::Source, false},
};

CSession::CSession(lua_State* L)
    : mainState(L),
      breakPoints(new CBreakPointSet),
      stepEngine(nullptr, stepFrontEnd, &stepAnchorKey) {  // no thread until a step
    connection.SetMessageCallback(&CSession::ArmFromReader, this);
}

CSession::~CSession() = default;

int CSession::Start(int port, bool waitForClient) {
    int boundPort = 0;
    std::string error;
    if (!connection.Listen(port, boundPort, error)) {
        LogLine("Debug server: cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + error +
                "; the game runs on without it");
        return 0;
    }
    LogLine("Debug server listening on 127.0.0.1:" + std::to_string(boundPort));
    if (interruptSlot < 0) interruptSlot = AddInterrupt(&CSession::ServeFromHook, this);
    filterOpen = breakPointFilter.Open(mainState, kFilterPinsKey);
    OnBreakPointsChanged();
    StartServingBetweenFrames(mainState);
    if (waitForClient) {
        LogLine("Debug server: waiting for a client to attach");
        while (!configured) {
            Inbound entry;
            if (connection.Take(entry, kWaitMilliseconds)) HandleEntry(entry);
        }
    }
    return boundPort;
}

void CSession::Stop() {
    if (clientConnected) {
        SendEvent("terminated", Json::object());
        SendEvent("exited", {{"exitCode", 0}});
    }
    if (clientConnected) OnDisconnected(std::string());
    StopServingBetweenFrames();
    connection.Close();
    RemoveInterrupt(interruptSlot);
    interruptSlot = -1;
    breakPointFilter.Close();
    filterOpen = false;
}

void CSession::Poll(lua_State* L) {
    (void)L;
    Inbound entry;
    while (connection.HasInbound() && connection.Take(entry, 0)) HandleEntry(entry);
}

void CSession::HandleEntry(const Inbound& entry) {
    switch (entry.kind) {
        case Inbound::Kind::kConnected: OnConnected(); break;
        case Inbound::Kind::kMessage: HandleMessage(entry.text); break;
        case Inbound::Kind::kDisconnected: OnDisconnected(entry.text); break;
    }
}

// A body that is no JSON object, or a request without a command, ends the
// connection: the client is not speaking the protocol.
void CSession::HandleMessage(const std::string& body) {
    Json request = Json::parse(body, nullptr, false);
    if (request.is_discarded() || !request.is_object() || !request.contains("command") ||
        !request["command"].is_string()) {
        LogLine("Debug server: dropping the client: a message is not a protocol request");
        connection.DropClient();
        return;
    }
    if (request.value("type", "") != "request") return;  // responses to us: none expected
    const std::string command = request["command"];
    const Command* found = nullptr;
    for (const Command& entry : kCommands) {
        if (command == entry.name) found = &entry;
    }
    if (found == nullptr) {
        Respond(request, false, "unknown request " + command.substr(0, 80), nullptr);
        return;
    }
    if (!initialized && command != "initialize") {
        Respond(request, false, "initialize comes first", nullptr);
        return;
    }
    if (found->needsStop && !stopped) {
        Respond(request, false, "the script is running; pause it first", nullptr);
        return;
    }
    const Json empty = Json::object();
    const Json& arguments =
        request.contains("arguments") && request["arguments"].is_object() ? request["arguments"]
                                                                          : empty;
    try {
        Json result = (this->*(found->handler))(arguments);
        Respond(request, true, std::string(), std::move(result));
    } catch (const RequestFailure& failure) {
        Respond(request, false, failure.message, nullptr);
    } catch (const Json::exception& error) {
        Respond(request, false, std::string("bad arguments: ") + error.what(), nullptr);
    }
    if (command == "initialize") SendEvent("initialized", Json::object());
    if (command == "disconnect" || command == "terminate") connection.DropClient();
}

void CSession::Respond(const Json& request, bool success, const std::string& message, Json body) {
    Json response = {{"seq", seq++},
                     {"type", "response"},
                     {"request_seq", request.value("seq", 0)},
                     {"success", success},
                     {"command", request["command"]}};
    if (!success) {
        response["message"] = message;
        response["body"] = {{"error", {{"id", 1}, {"format", message}, {"showUser", false}}}};
    } else if (!body.is_null()) {
        response["body"] = std::move(body);
    }
    connection.Send(response.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void CSession::SendEvent(const char* event, Json body) {
    Json message = {{"seq", seq++}, {"type", "event"}, {"event", event}, {"body", std::move(body)}};
    connection.Send(message.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void CSession::SendOutput(const std::string& text, const char* category) {
    if (!clientConnected || sendingOutput) return;
    sendingOutput = true;  // a log line written while sending is not sent again
    SendEvent("output", {{"category", category}, {"output", text}});
    sendingOutput = false;
}

void CSession::OnConnected() {
    clientConnected = true;
    initialized = false;
    configured = false;
    seq = 1;
    StartCapturingOutput(mainState);
    LogLine("Debug server: a client attached");
    KeepServingBetweenFrames();
    AddHookOwner(&hookOwner);
    ChangeHookMasks();
}

// A client that leaves, or dies, leaves the game running with its
// breakpoints and steps cleared.
void CSession::OnDisconnected(const std::string& reason) {
    if (!clientConnected) return;
    clientConnected = false;
    configured = true;  // a waiting start does not wait for a client that left
    LogLine(reason.empty() ? "Debug server: the client left"
                           : "Debug server: dropped the client: " + reason);
    breakPoints.reset(new CBreakPointSet);
    OnBreakPointsChanged();
    breakPointNamesByFile.clear();
    breakPointExtras.clear();
    stopOnAllErrors = stopOnUncaughtErrors = false;
    pauseRequested = false;
    ClearStepThread();
    stopped = false;
    StopCapturingOutput(mainState);
    RenewWatching();
    RemoveHooks();
    referencedSources.clear();
    referenceBySource.clear();
}

Json CSession::Initialize(const Json&) {
    initialized = true;
    Json filters = Json::array();
    filters.push_back({{"filter", "all"}, {"label", "All script errors"}, {"default", false}});
    filters.push_back({{"filter", "uncaught"}, {"label", "Uncaught errors"}, {"default", true}});
    return {{"supportsConfigurationDoneRequest", true},
            {"supportsConditionalBreakpoints", true},
            {"supportsHitConditionalBreakpoints", true},
            {"supportsLogPoints", true},
            {"supportsEvaluateForHovers", true},
            {"supportsSetVariable", true},
            {"supportsTerminateRequest", true},
            {"supportsDelayedStackTraceLoading", true},
            {"exceptionBreakpointFilters", filters}};
}

// attach and launch alike: the script runs already, or starts once the
// configuration is done (runner with --debug-wait).
Json CSession::Attach(const Json& arguments) {
    sourceRoot = arguments.value("sourceRoot", std::string());
    if (arguments.value("stopOnEntry", false)) {
        pauseRequested = true;
        pauseReason = "entry";
        ChangeHookMasks();
    }
    return Json::object();
}

Json CSession::ConfigurationDone(const Json&) {
    configured = true;
    return Json::object();
}

Json CSession::Threads(const Json&) {
    Json threads = Json::array();
    threads.push_back({{"id", 1}, {"name", kThreadName}});
    return {{"threads", threads}};
}

Json CSession::Continue(const Json&) {
    Resume();
    return {{"allThreadsContinued", true}};
}

Json CSession::Next(const Json&) {
    ResumeStepping(&CStepEngine::StepOver);
    return Json::object();
}

Json CSession::StepIn(const Json&) {
    ResumeStepping(&CStepEngine::StepIn);
    return Json::object();
}

Json CSession::StepOut(const Json&) {
    ResumeStepping(&CStepEngine::StepOut);
    return Json::object();
}

Json CSession::Pause(const Json&) {
    if (!stopped) {
        pauseRequested = true;
        pauseReason = "pause";
        ChangeHookMasks();
    }
    return Json::object();
}

// The connection ends after the response; the departure clears the rest.
Json CSession::Disconnect(const Json&) { return Json::object(); }

}  // namespace Dap
}  // namespace Qel
