// The session's protocol plumbing: starting and ending the server, the
// client's arrival and departure, and each message from parsing to its one
// response through the request table.
#include "debugger/dap/session.h"

#include <exception>
#include <new>

#include "base/log_line.h"
#include "debugger/dap/debug_server.h"
#include "debugger/dap/json_value.h"
#include "debugger/dap/lua_work.h"
#include "debugger/dap/request_table.h"
#include "net/socket.h"

namespace Qel {
namespace Dap {

namespace {

// How long one wait for the client lasts before the waiter looks again.
constexpr int kWaitMilliseconds = 100;

// An expression may run this many instructions (a few tens of milliseconds).
constexpr long long kEvaluationBudget = 10000000;

// Where the breakpoint filter keeps the strings it knows, in the registry.
const char* const kFilterPinsKey = "Orvane.DebugServer.FilterStrings";

// The key under which the stepped thread is kept alive while it is the
// engine's.
char stepAnchorKey;

const char* const kEmptyBody = "{}";

}  // namespace

// The stop as a request found it, put back unless the request succeeded:
// a failure inside a handler never ends or moves a stop.
class CSession::CStopStateGuard {
public:
    explicit CStopStateGuard(CSession& session)
        : session(session), stopped(session.stopped), thread(session.stoppedThread), level(session.stopFirstLevel) {}
    ~CStopStateGuard() {
        if (committed) return;
        session.stopped = stopped;
        session.stoppedThread = thread;
        session.stopFirstLevel = level;
    }
    void Commit() { committed = true; }

private:
    CSession& session;
    const bool stopped;
    lua_State* const thread;
    const int level;
    bool committed = false;
};

CSession::CSession(lua_State* L)
    : mainState(L),
      evaluationBudget(kEvaluationBudget),
      breakPoints(new CBreakPointSet),
      stepEngine(nullptr, stepFrontEnd, &stepAnchorKey) {}  // no thread until a step

// Whatever Stop got to, the hooks and interrupts never call a session
// that is gone.
CSession::~CSession() {
    RemoveHookOwner(&hookOwner);
    RemoveInterrupt(interruptSlot);
}

bool CSession::Open() {
    if (open) return true;
    if (!OpenLuaWork(mainState)) return false;
    // A client that arrives while a script runs is answered from its hook.
    if (interruptSlot < 0) interruptSlot = AddInterrupt(&CSession::ServeFromHook, this);
    filterOpen = breakPointFilter.Open(mainState, kFilterPinsKey);
    OnBreakPointsChanged();
    open = true;
    return true;
}

int CSession::Start(const ServerSettings& settings) {
    const ConnectionSettings& where = settings.connection;
    const bool dialling = !where.connectHost.empty();
    const std::string place = (dialling ? where.connectHost : where.listenAddress) + ":" + std::to_string(where.port);
    if (!dialling && settings.token.empty() && !Net::IsLoopbackAddress(where.listenAddress)) {
        LogLine("Debug server: refusing to listen on " + place +
                " without a token: a client could run any code in the game (set ORVANE_DEBUG_TOKEN)");
        return 0;
    }
    if (!Open()) {
        LogLine("Debug server: cannot start: not enough memory; the game runs on without it");
        return 0;
    }
    token = settings.token;
    std::unique_ptr<CConnection> sockets(new (std::nothrow) CConnection);
    if (sockets == nullptr) {
        LogLine("Debug server: cannot start: not enough memory; the game runs on without it");
        return 0;
    }
    sockets->SetInboundCallback(&CSession::ArmFromReader, this);
    int port = 0;
    std::string error;
    if (!sockets->Start(where, port, error)) {
        LogLine("Debug server: cannot listen on " + place + ": " + error + "; the game runs on without it");
        return 0;
    }
    connection = std::move(sockets);
    link = connection.get();
    channel.SetLink(link);
    if (dialling) {
        LogLine("Debug server: connecting to an IDE at " + place + " (again and again until one listens)");
    } else {
        LogLine("Debug server listening on " + where.listenAddress + ":" + std::to_string(port) +
                (token.empty() ? "" : " (a client must send the token)"));
    }
    StartServingBetweenFrames(mainState);
    if (settings.waitForClient) {
        LogLine("Debug server: waiting for a client to attach");
        while (!configured) {
            Inbound entry;
            if (link->Take(entry, kWaitMilliseconds)) HandleEntry(entry);
        }
    }
    return port;
}

bool CSession::StartWithLink(IClientLink& memoryLink) {
    if (!Open()) return false;
    link = &memoryLink;
    link->SetInboundCallback(&CSession::ArmFromReader, this);
    channel.SetLink(link);
    return true;
}

void CSession::Stop(const int* exitCode) {
    if (clientConnected) {
        std::string body;
        if (exitCode != nullptr) {
            try {
                body = "{\"exitCode\":" + std::to_string(*exitCode) + "}";
            } catch (...) {
                body.clear();
            }
            if (!body.empty()) SendEvent("exited", body);
        }
        SendEvent("terminated", kEmptyBody);
        droppingClient = true;
        OnDisconnected(std::string());
    }
    StopServingBetweenFrames();
    if (connection != nullptr) connection->Close();
    RemoveInterrupt(interruptSlot);
    interruptSlot = -1;
    link = nullptr;
    channel.SetLink(nullptr);
    breakPointFilter.Close();
    filterOpen = false;
}

void CSession::Poll(lua_State* L) {
    lua_State* const outer = workThread;
    workThread = L != nullptr ? L : mainState;
    Inbound entry;
    while (link != nullptr && link->HasInbound() && link->Take(entry, 0)) HandleEntry(entry);
    workThread = outer;
}

// Nothing may leave: a failure of one entry (memory, mostly) is that entry's.
void CSession::HandleEntry(const Inbound& entry) {
    try {
        switch (entry.kind) {
            case Inbound::Kind::kConnected: OnConnected(entry.text); break;
            case Inbound::Kind::kMessage: HandleMessage(entry.text); break;
            case Inbound::Kind::kDisconnected: OnDisconnected(entry.text); break;
            case Inbound::Kind::kNotice: LogLine(entry.text); break;
        }
    } catch (...) {
        // A request that got no response would be waited for: the client goes.
        if (entry.kind == Inbound::Kind::kMessage && link != nullptr) link->DropClient();
        if (entry.kind == Inbound::Kind::kDisconnected) {
            clientConnected = true;  // as far as it got: clear the rest without the log line
            droppingClient = true;
            OnDisconnected(std::string());
        }
    }
}

void CSession::DropClientFor(const std::string& reason) {
    LogLine("Debug server: dropping the client: " + reason);
    droppingClient = true;
    if (link != nullptr) link->DropClient();
}

// A body that is no JSON object ends the connection: the client is not
// speaking the protocol. Anything else gets one response (events and
// responses from the client are for nobody: the server sends no requests).
void CSession::HandleMessage(const std::string& body) {
    if (!clientConnected) return;
    CJsonValue message;
    std::string error;
    const JsonParse parse = ParseJson(body, message, error);
    if (parse == JsonParse::kMalformed || !message.IsObject()) {
        DropClientFor(error.empty() ? "a message is no JSON object" : "a message is no JSON object: " + error);
        return;
    }
    const CJsonValue* type = message.Find("type");
    const CJsonValue* seqValue = message.Find("seq");
    const CJsonValue* commandValue = message.Find("command");
    const bool typeIsText = type != nullptr && type->IsString();
    if (typeIsText && (type->Text() == "response" || type->Text() == "event")) return;
    const long long seq = seqValue != nullptr && seqValue->IsIntegral() ? seqValue->Integer() : 0;
    const std::string command = commandValue != nullptr && commandValue->IsString() ? commandValue->Text() : "";
    if (parse == JsonParse::kTooDeep) {
        channel.RespondError(seq, command, error);
    } else if (!typeIsText || type->Text() != "request") {
        channel.RespondError(seq, command, "a message must have the type \"request\"");
    } else if (seqValue == nullptr || !seqValue->IsIntegral() || seq < 0 || seq > kMaxProtocolInteger) {
        channel.RespondError(0, command, "a request needs a seq, a whole number from 0 to 2147483647");
    } else if (commandValue == nullptr || !commandValue->IsString()) {
        channel.RespondError(seq, command, "a request needs a command, a string");
    } else {
        Dispatch(message, seq, command);
    }
}

bool CSession::IsAllowedNow(const RequestRow& row, std::string& refusal) const {
    if (row.time == RequestTime::kAnyTime) return true;
    if (row.time == RequestTime::kFirst) {
        if (initialized) refusal = "initialize was sent already";
    } else if (!initialized) {
        refusal = "initialize comes first";
    } else if (row.time != RequestTime::kConfiguring && !authorized) {
        refusal = "this server needs its token: send it as \"token\" in attach first";
    } else if (row.time == RequestTime::kStopped && !stopped) {
        refusal = "the script is running; pause it first";
    }
    return refusal.empty();
}

void CSession::Dispatch(const CJsonValue& message, long long seq, const std::string& command) {
    const RequestRow* row = FindRequest(command);
    std::string refusal;
    if (row == nullptr) {
        channel.RespondError(seq, command, "unknown request " + command.substr(0, 80));
        return;
    }
    const CJsonValue* argumentValue = message.Find("arguments");
    if (argumentValue != nullptr && !argumentValue->IsObject() && !argumentValue->IsNull()) {
        channel.RespondError(seq, command, "the arguments of a request must be an object");
        return;
    }
    if (!IsAllowedNow(*row, refusal)) {
        channel.RespondError(seq, command, refusal);
        return;
    }
    static const CJsonValue kNoArguments;
    const CArguments arguments(argumentValue != nullptr ? *argumentValue : kNoArguments);
    bool answered = false;
    try {
        arguments.Check(row->arguments);
        std::string body;
        CJsonWriter writer(body);
        writer.BeginObject();
        CRequest request{*this, arguments, writer};
        CStopStateGuard stopGuard(*this);
        {
            CStackTopGuard topGuard(stopped ? stoppedThread : workThread);
            row->handler(request);
        }
        stopGuard.Commit();
        writer.EndObject();
        answered = true;
        channel.Respond(seq, command, body == kEmptyBody ? std::string() : body);
    } catch (const RequestFailure& failure) {
        channel.RespondError(seq, command, failure.message);
    } catch (const std::bad_alloc&) {
        channel.RespondError(seq, command, "not enough memory");
    } catch (const std::exception& failure) {
        channel.RespondError(seq, command, failure.what());
    } catch (...) {
        channel.RespondError(seq, command, "the request failed");
    }
    if (answered && row->time == RequestTime::kFirst) {
        channel.AllowEvents();
        // With a token, configuration waits for the attach that brings it.
        if (authorized) SendEvent("initialized", kEmptyBody);
    }
    if (endAfterResponse != kKeep) {
        if (endAfterResponse == kTerminate) SendEvent("terminated", kEmptyBody);
        endAfterResponse = kKeep;
        if (link != nullptr) link->DropClient();  // its departure is logged as the client's
    }
}

void CSession::SendOutput(const std::string& text, const char* category) noexcept {
    if (clientConnected) channel.Output(text, category);
}

void CSession::OnConnected(const std::string& peer) {
    if (clientConnected) OnDisconnected(std::string());  // a link that did not say the last one left
    clientConnected = true;
    initialized = configured = false;
    authorized = token.empty();
    columnsStartAtOne = true;
    droppingClient = false;
    endAfterResponse = kKeep;
    sourceRoot.clear();
    channel.Reset();
    LogLine("Debug server: a client attached from " + peer);  // held back from the client: too early
    if (!StartCapturingOutput(mainState))
        LogLine("Debug server: cannot capture print and pcall (not enough memory); output is not sent");
    KeepServingBetweenFrames();
    AddHookOwner(&hookOwner);
    ChangeHookMasks();
}

// A client that leaves, or dies, leaves the game running with its
// breakpoints and steps cleared.
void CSession::OnDisconnected(const std::string& reason) {
    if (!clientConnected) return;
    clientConnected = false;
    if (!droppingClient) {
        LogLine(reason.empty() ? "Debug server: the client left" : "Debug server: dropped the client: " + reason);
    }
    droppingClient = false;
    ClearClientState();
}

void CSession::ClearClientState() {
    // A waiting start does not wait for a client that left, unless it was
    // refused before it could configure anything.
    if (authorized) configured = true;
    initialized = authorized = false;
    breakPointFiles.clear();
    breakPointExtras.clear();
    std::unique_ptr<CBreakPointSet> none(new (std::nothrow) CBreakPointSet);
    if (none != nullptr) {
        breakPoints = std::move(none);
    } else {
        while (breakPoints->RemoveAt(1)) {
        }
    }
    OnBreakPointsChanged();
    stopOnAllErrors = stopOnUncaughtErrors = false;
    pauseRequested = false;
    ClearStepThread();
    stopped = false;
    StopCapturingOutput(mainState);
    RenewWatching();
    RemoveHooks();
    sources.Clear();
}

}  // namespace Dap
}  // namespace Qel
