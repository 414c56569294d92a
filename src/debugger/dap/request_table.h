// The protocol's requests, one table row each: the command, its handler,
// when it may come, the capabilities initialize announces for it, and the
// arguments it reads. Initialize's capabilities are made from the rows, and
// the dispatcher checks a request's time and arguments against its row
// before the handler runs, so that every request gets exactly one response.
//
// Adding a request (a subsystem's own, such as "orvane/..." requests of a
// profiler): write a handler `void MyRequest(CRequest& request)` in the
// subsystem's file, declared in its header, and add one row to kRequests in
// request_table.cpp. The handler reads request.arguments (only members its
// row lists, already checked), writes the response body's members with
// request.body (an object is open), throws RequestFailure{"text"} for an
// error response, and runs any Lua work through RunRequestWork
// (lua_work.h); it never responds itself. request.session gives the
// session: SendEvent for events of its own, the main Lua state, the stop.
#pragma once

#include <cstddef>

#include "debugger/dap/json_writer.h"
#include "debugger/dap/request_arguments.h"

namespace Qel {
namespace Dap {

class CSession;

// What a handler is given.
struct CRequest {
    CSession& session;
    const CArguments& arguments;
    CJsonWriter& body;
};

using RequestHandler = void (*)(CRequest& request);

// When a request may come.
enum class RequestTime {
    kAnyTime,      // disconnect: whenever the client wants to leave
    kFirst,        // initialize: before everything else, once
    kConfiguring,  // after initialize, also before an attach that a token guards
    kAttached,     // after initialize, and after the attach when a token guards the server
    kStopped,      // as kAttached, and only while the script is stopped
};

constexpr std::size_t kMaxCapabilities = 3;
constexpr std::size_t kMaxArgumentRules = 8;

struct RequestRow {
    const char* command;
    RequestHandler handler;
    RequestTime time;
    const char* capabilities[kMaxCapabilities];  // "supports..." flags; null-terminated if fewer
    ArgumentRule arguments[kMaxArgumentRules];   // ended by kEndOfRules
};

// The row of command, or null.
const RequestRow* FindRequest(const std::string& command);

// Writes every capability flag of the table as a member `true` of the open
// object (initialize's body).
void WriteCapabilities(CJsonWriter& body);

}  // namespace Dap
}  // namespace Qel
