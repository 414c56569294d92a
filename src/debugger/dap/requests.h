// The handlers of the protocol's requests that the server itself serves,
// for the rows of the request table (request_table.cpp): session and run
// control in requests_session.cpp, breakpoints in requests_breakpoints.cpp,
// what a stop shows in requests_stopped.cpp, completions in completions.cpp,
// the editor's profiling in requests_profile.cpp.
#pragma once

#include "debugger/dap/request_table.h"

namespace Qel {
namespace Dap {

void InitializeRequest(CRequest& request);
void AttachRequest(CRequest& request);
void ConfigurationDoneRequest(CRequest& request);
void DisconnectRequest(CRequest& request);
void TerminateRequest(CRequest& request);
void ThreadsRequest(CRequest& request);
void StartProfileRequest(CRequest& request);
void StopProfileRequest(CRequest& request);
void ContinueRequest(CRequest& request);
void NextRequest(CRequest& request);
void StepInRequest(CRequest& request);
void StepOutRequest(CRequest& request);
void PauseRequest(CRequest& request);

void SetBreakpointsRequest(CRequest& request);
void SetExceptionBreakpointsRequest(CRequest& request);
// The filters initialize announces, as the value the writer is at.
void WriteExceptionFilters(CJsonWriter& writer);

void StackTraceRequest(CRequest& request);
void ScopesRequest(CRequest& request);
void VariablesRequest(CRequest& request);
void SetVariableRequest(CRequest& request);
void EvaluateRequest(CRequest& request);
void SourceRequest(CRequest& request);

void CompletionsRequest(CRequest& request);

}  // namespace Dap
}  // namespace Qel
