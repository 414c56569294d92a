// The session's outgoing side of the protocol: sequence numbers, responses
// and events written as JSON, and the rules of their order. Nothing goes
// out before the response to initialize; output that a slow client cannot
// take is left out and the omission said later. Never throws: a message
// that cannot be made is dropped, and a response that cannot be made drops
// the client, which would otherwise wait for it for ever.
#pragma once

#include <string>

#include "debugger/dap/client_link.h"

namespace Qel {
namespace Dap {

class CProtocolChannel {
public:
    CProtocolChannel() = default;
    CProtocolChannel(const CProtocolChannel&) = delete;
    CProtocolChannel& operator=(const CProtocolChannel&) = delete;

    // Where messages go; set before anything is sent.
    void SetLink(IClientLink* target) { link = target; }
    // A new client: numbering from 1, events held back until initialize is
    // answered.
    void Reset();
    // initialize was answered: events may follow.
    void AllowEvents() { eventsAllowed = true; }

    // A success response; body is the JSON text of the body object, or
    // empty for none.
    void Respond(long long requestSeq, const std::string& command, const std::string& body) noexcept;
    void RespondError(long long requestSeq, const std::string& command, const char* message) noexcept;
    void RespondError(long long requestSeq, const std::string& command, const std::string& message) noexcept {
        RespondError(requestSeq, command, message.c_str());
    }
    // An event; body is the JSON text of its body object. False when it
    // could not be sent (no client, not yet allowed, no memory).
    bool Event(const char* event, const std::string& body) noexcept;
    // An output event with text in category ("console", "stdout", "stderr").
    // Dropped first when the client reads slowly; text written while output
    // is being sent (a log line about sending) is not sent again.
    void Output(const std::string& text, const char* category) noexcept;

private:
    std::string OutputBody(const std::string& text, const char* category);

    IClientLink* link = nullptr;
    long long seq = 1;
    bool eventsAllowed = false;
    bool sendingOutput = false;
};

}  // namespace Dap
}  // namespace Qel
