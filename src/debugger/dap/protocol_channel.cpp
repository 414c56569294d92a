// Responses and events as the protocol frames them.
#include "debugger/dap/protocol_channel.h"

#include <exception>

#include "debugger/dap/json_writer.h"

namespace Qel {
namespace Dap {

namespace {

// The header fields of every message; the caller closes the object.
void BeginMessage(CJsonWriter& writer, long long seq, const char* type) {
    // Uses seq without advancing it; the senders do that after Send returns, so a message that
    // failed on the way gives its number to the next one.
    writer.BeginObject();
    writer.Field("seq", seq);
    writer.Field("type", type);
}

void BeginResponse(CJsonWriter& writer, long long seq, long long requestSeq, bool success,
                   const std::string& command) {
    BeginMessage(writer, seq, "response");
    writer.Field("request_seq", requestSeq);
    writer.Field("success", success);
    writer.Field("command", command);
}

// The body, when there is one, and the end of the message.
void EndMessage(CJsonWriter& writer, const std::string& body) {
    // An empty string stands for no body: writing it with Raw would leave the key without a value.
    if (!body.empty()) {
        writer.Key("body");
        writer.Raw(body);
    }
    writer.EndObject();
}

}  // namespace

void CProtocolChannel::Reset() {
    // Numbering starts again at 1 and events are held back until eventsAllowed is set; link is
    // left as it is.
    seq = 1;
    eventsAllowed = false;
    sendingOutput = false;
}

void CProtocolChannel::Respond(long long requestSeq, const std::string& command,
                               const std::string& body) noexcept {
    if (link == nullptr) return;
    try {
        std::string message;
        CJsonWriter writer(message);
        BeginResponse(writer, seq, requestSeq, true, command);
        EndMessage(writer, body);
        // The second argument is true only for "output" events, in Event; responses pass false.
        link->Send(message, false);
        ++seq;
    } catch (...) {
        // The request still gets an answer: a failure while building or sending turns into a short
        // error response, which carries the same seq because it was not advanced.
        RespondError(requestSeq, command, "not enough memory");
    }
}

// The reason is written twice, as the response's message and as the format of the error object in
// its body.
void CProtocolChannel::RespondError(long long requestSeq, const std::string& command,
                                    const char* message) noexcept {
    if (link == nullptr) return;
    try {
        std::string text;
        CJsonWriter writer(text);
        BeginResponse(writer, seq, requestSeq, false, command);
        writer.Field("message", message);
        writer.Key("body");
        writer.BeginObject();
        writer.Key("error");
        writer.BeginObject();
        writer.Field("id", 1);
        writer.Field("format", message);
        writer.Field("showUser", false);
        writer.EndObject();
        writer.EndObject();
        writer.EndObject();
        link->Send(text, false);
        ++seq;
    } catch (...) {
        link->DropClient();  // it would wait for the response for ever
    }
}

// True means the event was handed to the link. An event that comes too early, without a link or
// without enough memory is lost, not kept for later; responses do not wait for eventsAllowed.
bool CProtocolChannel::Event(const char* event, const std::string& body) noexcept {
    if (!eventsAllowed || link == nullptr) return false;
    try {
        std::string message;
        CJsonWriter writer(message);
        BeginMessage(writer, seq, "event");
        writer.Field("event", event);
        EndMessage(writer, body);
        // The comparison builds a string and may throw, so it belongs inside the try.
        link->Send(message, std::string(event) == "output");
        ++seq;
        return true;
    } catch (...) {
        return false;
    }
}

// May throw std::bad_alloc, so noexcept callers need to call it inside a try, as Output does.
std::string CProtocolChannel::OutputBody(const std::string& text, const char* category) {
    std::string body;
    CJsonWriter writer(body);
    writer.BeginObject();
    writer.Field("category", category);
    writer.Field("output", text);
    writer.EndObject();
    return body;
}

void CProtocolChannel::Output(const std::string& text, const char* category) noexcept {
    // The sendingOutput test makes a nested call return at once: if sending a text led to more
    // output, the two would otherwise call each other without end.
    if (!eventsAllowed || sendingOutput || link == nullptr) return;
    sendingOutput = true;
    try {
        // Asked before the new text is sent, so that the notice stands where the gap is, ahead of
        // the text that follows it.
        const std::size_t dropped = link->TakeDroppedCount();
        if (dropped > 0) {
            Event("output", OutputBody("(" + std::to_string(dropped) +
                                           " output events were left out: the client read too slowly)\n",
                                       "console"));
        }
        Event("output", OutputBody(text, category));
    } catch (...) {
        // The text is not sent; the game goes on.
    }
    // Reached after success and failure alike, as nothing returns from inside the try; a flag left
    // set would silence all later output until Reset.
    sendingOutput = false;
}

}  // namespace Dap
}  // namespace Qel
