// The requests that start, configure and end a session, and those that
// resume or pause the script.
#include <cstring>

#include "base/log_line.h"
#include "debugger/dap/requests.h"
#include "debugger/dap/session.h"

namespace Qel {
namespace Dap {

namespace {

const char* const kThreadName = "main";

// Compares without stopping at the first difference, so that the time a
// wrong token takes tells nothing of how much of it was right.
bool SameSecret(const std::string& given, const std::string& wanted) {
    unsigned char difference = given.size() == wanted.size() ? 0 : 1;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        const unsigned char c = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
        difference |= static_cast<unsigned char>(c ^ static_cast<unsigned char>(wanted[i]));
    }
    return difference == 0;
}

}  // namespace

void CSession::Initialize(const CArguments& arguments) {
    initialized = true;
    columnsStartAtOne = arguments.Boolean("columnsStartAt1", true);
}

// attach and launch alike: the script runs already, or starts once the
// configuration is done (runner with --debug-wait). A server with a token
// serves nothing before the attach that brings it, and drops a client
// whose attach brings another.
void CSession::Attach(const CArguments& arguments) {
    if (!authorized) {
        if (!SameSecret(arguments.String("token"), token)) {
            LogLine("Debug server: refused a client: its attach brought no token or a wrong one");
            droppingClient = true;
            EndAfterResponse(false);
            throw RequestFailure{"this debug server needs its token: the attach brought none or a wrong one"};
        }
        authorized = true;
        SendEvent("initialized", "{}");  // the configuration may come now
    }
    sourceRoot = arguments.String("sourceRoot");
    if (arguments.Boolean("stopOnEntry", false)) {
        pauseRequested = true;
        pauseReason = "entry";
        ChangeHookMasks();
    }
}

void CSession::RequestPause() {
    if (stopped) return;
    pauseRequested = true;
    pauseReason = "pause";
    ChangeHookMasks();
}

void InitializeRequest(CRequest& request) {
    request.session.Initialize(request.arguments);
    WriteCapabilities(request.body);
    request.body.Key("exceptionBreakpointFilters");
    WriteExceptionFilters(request.body);
    request.body.Key("completionTriggerCharacters");
    request.body.BeginArray();
    request.body.String(".");
    request.body.String(":");
    request.body.EndArray();
}

void AttachRequest(CRequest& request) { request.session.Attach(request.arguments); }

void ConfigurationDoneRequest(CRequest& request) { request.session.FinishConfiguration(); }

// The connection ends after the response; the departure clears the rest.
// The game runs on: the library never ends its host's process.
void DisconnectRequest(CRequest& request) { request.session.EndAfterResponse(false); }

void TerminateRequest(CRequest& request) { request.session.EndAfterResponse(true); }

void ThreadsRequest(CRequest& request) {
    request.body.Key("threads");
    request.body.BeginArray();
    request.body.BeginObject();
    request.body.Field("id", 1);
    request.body.Field("name", kThreadName);
    request.body.EndObject();
    request.body.EndArray();
}

void ContinueRequest(CRequest& request) {
    request.session.Resume();
    request.body.Field("allThreadsContinued", true);
}

void NextRequest(CRequest& request) { request.session.ResumeStepping(&CStepEngine::StepOver); }

void StepInRequest(CRequest& request) { request.session.ResumeStepping(&CStepEngine::StepIn); }

void StepOutRequest(CRequest& request) { request.session.ResumeStepping(&CStepEngine::StepOut); }

void PauseRequest(CRequest& request) { request.session.RequestPause(); }

}  // namespace Dap
}  // namespace Qel
