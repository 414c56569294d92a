// What a debug session needs of the way to its client: messages in, message
// bodies out, and the client's coming and going. The sockets (connection.h)
// are one implementation; tests and the fuzz target feed a session from
// memory through the same interface.
#pragma once

#include <cstddef>
#include <string>

namespace Qel {
namespace Dap {

// What reaches the script thread from the client's side.
struct Inbound {
    enum class Kind {
        kConnected,     // a client arrived; text: where from
        kMessage,       // text: the body of one framed message
        kDisconnected,  // the client left or was dropped; text: why, if not by its own choice
        kNotice,        // text: a line for the log (a refused connection)
    };
    Kind kind;
    std::string text;
};

class IClientLink {
public:
    // Called from wherever an entry is queued (the I/O thread), after it is:
    // lets the script thread be told without polling. Set before use.
    using InboundCallback = void (*)(void* context);
    virtual void SetInboundCallback(InboundCallback callback, void* context) = 0;
    // Whether an entry waits: cheap, for the Lua hook.
    virtual bool HasInbound() const = 0;
    // Takes the oldest entry, waiting at most timeoutMilliseconds for one;
    // false when none came.
    virtual bool Take(Inbound& entry, int timeoutMilliseconds) = 0;
    // Sends one message body to the client, if one is there, without ever
    // waiting for it: what the client has not read yet is queued. A
    // droppable body (output) is left out when the queue is long, and
    // counted; a client that lets the queue grow past its bound is dropped.
    virtual void Send(const std::string& body, bool droppable) = 0;
    // The droppable bodies left out since the last call.
    virtual std::size_t TakeDroppedCount() = 0;
    // Ends the client's connection; a kDisconnected entry follows.
    virtual void DropClient() = 0;
    // Whether the client is gone already (safe to ask at any time, also
    // while its kDisconnected entry is not taken yet).
    virtual bool IsClientGone() const = 0;

protected:
    ~IClientLink() = default;
};

}  // namespace Dap
}  // namespace Qel
