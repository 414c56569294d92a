// The request table: one row per request the server serves.
#include "debugger/dap/request_table.h"

#include <cstring>

#include "debugger/dap/heap_requests.h"
#include "debugger/dap/requests.h"

namespace Qel {
namespace Dap {

namespace {

using T = ArgumentType;

// Ties each command to its handler, its permitted time, its capability flags and its argument
// rules, as constant data that both functions below scan in row order. Slots a row leaves out are
// null. The rule array has eight places including kEndOfRules, so a row can hold seven real rules;
// an eighth in place of the end marker would let CArguments::Check run past the array. Rules cover
// only the outer members: setBreakpoints asks for a source object and an array here, and its
// handler checks what is inside them. The attach and launch rows share one handler and the same
// rules, so a change to one usually belongs in both.
const RequestRow kRequests[] = {
    {"initialize", InitializeRequest, RequestTime::kFirst, {},
     {Optional("clientID", T::kString), Optional("adapterID", T::kString),
      Optional("linesStartAt1", T::kBoolean), Optional("columnsStartAt1", T::kBoolean), kEndOfRules}},
    {"attach", AttachRequest, RequestTime::kConfiguring, {},
     {Optional("sourceRoot", T::kString), Optional("stopOnEntry", T::kBoolean), Optional("token", T::kString),
      kEndOfRules}},
    {"launch", AttachRequest, RequestTime::kConfiguring, {},
     {Optional("sourceRoot", T::kString), Optional("stopOnEntry", T::kBoolean), Optional("token", T::kString),
      kEndOfRules}},
    {"configurationDone", ConfigurationDoneRequest, RequestTime::kAttached, {"supportsConfigurationDoneRequest"},
     {kEndOfRules}},
    {"disconnect", DisconnectRequest, RequestTime::kAnyTime, {},
     {Optional("restart", T::kBoolean), Optional("terminateDebuggee", T::kBoolean), kEndOfRules}},
    {"terminate", TerminateRequest, RequestTime::kAttached, {"supportsTerminateRequest"},
     {Optional("restart", T::kBoolean), kEndOfRules}},
    {"setBreakpoints", SetBreakpointsRequest, RequestTime::kAttached,
     {"supportsConditionalBreakpoints", "supportsHitConditionalBreakpoints", "supportsLogPoints"},
     {Required("source", T::kObject), Optional("breakpoints", T::kArray), Optional("lines", T::kArray),
      Optional("sourceModified", T::kBoolean), kEndOfRules}},
    {"setExceptionBreakpoints", SetExceptionBreakpointsRequest, RequestTime::kAttached, {},
     {Required("filters", T::kStringArray), kEndOfRules}},
    {"threads", ThreadsRequest, RequestTime::kAttached, {}, {kEndOfRules}},
    {"continue", ContinueRequest, RequestTime::kStopped, {}, {OptionalId("threadId"), kEndOfRules}},
    {"next", NextRequest, RequestTime::kStopped, {}, {OptionalId("threadId"), kEndOfRules}},
    {"stepIn", StepInRequest, RequestTime::kStopped, {}, {OptionalId("threadId"), kEndOfRules}},
    {"stepOut", StepOutRequest, RequestTime::kStopped, {}, {OptionalId("threadId"), kEndOfRules}},
    {"pause", PauseRequest, RequestTime::kAttached, {}, {OptionalId("threadId"), kEndOfRules}},
    {"stackTrace", StackTraceRequest, RequestTime::kStopped, {"supportsDelayedStackTraceLoading"},
     {OptionalId("threadId"), Optional("startFrame", T::kInteger), Optional("levels", T::kInteger), kEndOfRules}},
    {"scopes", ScopesRequest, RequestTime::kStopped, {}, {RequiredId("frameId"), kEndOfRules}},
    {"variables", VariablesRequest, RequestTime::kStopped, {},
     {RequiredId("variablesReference"), Optional("filter", T::kString), Optional("start", T::kInteger),
      Optional("count", T::kInteger), kEndOfRules}},
    {"setVariable", SetVariableRequest, RequestTime::kStopped, {"supportsSetVariable"},
     {RequiredId("variablesReference"), Required("name", T::kString), Required("value", T::kString),
      kEndOfRules}},
    {"evaluate", EvaluateRequest, RequestTime::kStopped, {"supportsEvaluateForHovers"},
     {Required("expression", T::kString), OptionalId("frameId"), Optional("context", T::kString), kEndOfRules}},
    {"completions", CompletionsRequest, RequestTime::kStopped, {"supportsCompletionsRequest"},
     {Required("text", T::kString), Required("column", T::kInteger), OptionalId("frameId"),
      Optional("line", T::kInteger), kEndOfRules}},
    {"orvane/startProfile", StartProfileRequest, RequestTime::kAttached, {},
     {Optional("sampleRate", T::kInteger), kEndOfRules}},
    {"orvane/stopProfile", StopProfileRequest, RequestTime::kAttached, {}, {kEndOfRules}},
    {"source", SourceRequest, RequestTime::kAttached, {},
     {Optional("sourceReference", T::kInteger), Optional("source", T::kObject), kEndOfRules}},
    {"orvane/takeHeapSnapshot", TakeHeapSnapshotRequest, RequestTime::kAttached, {},
     {Optional("path", T::kString), kEndOfRules}},
    {"orvane/compareHeapSnapshots", CompareHeapSnapshotsRequest, RequestTime::kAttached, {},
     {Optional("path", T::kString), kEndOfRules}},
};

}  // namespace

// Compares the whole name with case, so "Continue" does not find the "continue" row. The first
// match wins, which means a second row with the same command would never be reached. The caller
// gets null for an unknown command and must test for it before using the row.
const RequestRow* FindRequest(const std::string& command) {
    for (const RequestRow& row : kRequests) {
        // The loop variable is a reference, so this is the address of the table's own element,
        // which lives as long as the program and must not be freed.
        if (command == row.command) return &row;
    }
    return nullptr;
}

// The caller must have the object open already, and can add members of its own afterwards, as
// InitializeRequest does with the exception filters. Each flag should stand in one row only, since
// a flag listed twice would be written as a duplicate member.
void WriteCapabilities(CJsonWriter& body) {
    for (const RequestRow& row : kRequests) {
        // Goes over the fixed array size instead of stopping at a null, because setBreakpoints
        // fills all three slots and leaves no terminator.
        for (const char* capability : row.capabilities) {
            // Unused slots are null and are skipped, so a row with {} adds nothing to the body.
            if (capability != nullptr) body.Field(capability, true);
        }
    }
}

}  // namespace Dap
}  // namespace Qel
