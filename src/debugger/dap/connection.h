// The debug server's connection: a listening socket on 127.0.0.1 and one
// client at a time, served by a reader thread that frames incoming messages
// into an inbox. The script thread takes messages from the inbox and sends
// replies; this class never touches Lua.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "net/socket.h"

namespace Qel {
namespace Dap {

// What the reader thread hands to the script thread.
struct Inbound {
    enum class Kind { kConnected, kMessage, kDisconnected };
    Kind kind;
    std::string text;  // the body of a message; the reason of a disconnect, if any
};

class CConnection {
public:
    CConnection() = default;
    ~CConnection() { Close(); }
    CConnection(const CConnection&) = delete;
    CConnection& operator=(const CConnection&) = delete;

    // Called on the reader thread after each message is queued (set before
    // Listen): lets the script thread be told without polling.
    using MessageCallback = void (*)(void* context);
    void SetMessageCallback(MessageCallback callback, void* context) {
        messageCallback = callback;
        messageContext = context;
    }

    // Listens on 127.0.0.1:port and starts the reader thread. False, with
    // error set, when the port cannot be had.
    bool Listen(int port, int& boundPort, std::string& error);
    // Stops the reader thread and closes both sockets. Safe to call twice.
    void Close();

    // Whether the inbox holds something: cheap, for the Lua hook.
    bool HasInbound() const { return inboxCount.load(std::memory_order_relaxed) != 0; }
    // Takes the oldest inbox entry, waiting at most timeoutMilliseconds for
    // one; false when none came.
    bool Take(Inbound& entry, int timeoutMilliseconds);
    // Frames body and sends it to the client; does nothing without one.
    void Send(const std::string& body);
    // Ends the client's connection (the reader thread reports it and goes
    // back to accepting).
    void DropClient();

private:
    void Run();
    void ServeClient(Net::SocketHandle client);
    void Push(Inbound::Kind kind, std::string text);

    Net::SocketHandle listener = Net::kInvalidSocket;
    std::atomic<Net::SocketHandle> client{Net::kInvalidSocket};
    std::atomic<bool> stopping{false};
    std::thread reader;

    std::mutex inboxMutex;
    std::condition_variable inboxReady;
    std::deque<Inbound> inbox;
    std::atomic<std::size_t> inboxCount{0};
    std::mutex sendMutex;
    MessageCallback messageCallback = nullptr;
    void* messageContext = nullptr;
};

}  // namespace Dap
}  // namespace Qel
