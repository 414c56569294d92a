// The debug server's sockets: a listener (or a dialled connection to an IDE
// that listens) and one client at a time, served by an I/O thread that
// frames what the client sends into an inbox and writes what the script
// thread queued. A second client is answered with an error and closed. The
// script thread never waits on a socket; this class never touches Lua.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "debugger/dap/client_link.h"
#include "debugger/dap/message_framing.h"
#include "net/socket.h"

namespace Qel {
namespace Dap {

// Where the client is found: a listening address and port, or, with
// connectHost set, an IDE listening at connectHost:port that the server
// dials, again and again until it answers.
struct ConnectionSettings {
    std::string listenAddress = "127.0.0.1";
    std::string connectHost;
    int port = 0;
};

class CConnection final : public IClientLink {
public:
    // Bounds of what waits for a slow client: beyond the first, droppable
    // bodies are left out; beyond the second the client is dropped. The
    // inbox has the second bound too, for a script thread that serves
    // nothing for a long time.
    static constexpr std::size_t kDroppableQueueBytes = 1u << 20;
    static constexpr std::size_t kMaxQueueBytes = 16u << 20;
    // How long a refused second client has to send its first request.
    static constexpr int kRefusalMilliseconds = 2000;
    // Pauses between attempts to reach an IDE that does not answer.
    static constexpr int kRedialMilliseconds = 1000;

    CConnection() = default;
    ~CConnection() { Close(); }
    CConnection(const CConnection&) = delete;
    CConnection& operator=(const CConnection&) = delete;

    void SetInboundCallback(InboundCallback callback, void* context) override {
        inboundCallback = callback;
        inboundContext = context;
    }

    // Listens (or starts dialling) and starts the I/O thread; port is the
    // port listened on or dialled. False, with error set, when the address
    // cannot be had or the thread cannot start.
    bool Start(const ConnectionSettings& settings, int& port, std::string& error);
    // Stops the I/O thread and closes every socket. Safe to call twice.
    void Close();

    bool HasInbound() const override {
        return inboxCount.load(std::memory_order_relaxed) != 0 || lostClient.load();
    }
    bool Take(Inbound& entry, int timeoutMilliseconds) override;
    void Send(const std::string& body, bool droppable) override;
    std::size_t TakeDroppedCount() override;
    void DropClient() override;
    bool IsClientGone() const override { return clientGone.load(); }

private:
    // A second client, waiting for its first request and then for the error
    // response to go out.
    struct Refusal {
        Net::SocketHandle socket;
        CMessageReader reader;
        std::string reply;
        std::chrono::steady_clock::time_point deadline;
    };

    void Run();
    void Serve(int timeoutMilliseconds);
    bool Dial();
    void Accept();
    void AttachClient(Net::SocketHandle accepted);
    void ReadClient();
    void FlushClient();
    void EndClient(const std::string& reason);
    void Refuse(Net::SocketHandle accepted);
    void ServeRefusal(Refusal& refusal, bool readable, bool writable);
    void Push(Inbound::Kind kind, std::string text);
    // Writes what fits of the queue; the caller holds clientMutex.
    bool FlushLocked();

    ConnectionSettings settings;
    Net::SocketHandle listener = Net::kInvalidSocket;
    std::atomic<bool> stopping{false};
    std::thread ioThread;

    // The client and what waits to be written to it, shared with Send.
    std::mutex clientMutex;
    Net::SocketHandle client = Net::kInvalidSocket;
    std::deque<std::string> outbox;
    std::size_t outboxBytes = 0;
    std::size_t outboxOffset = 0;  // of the front body, written already
    std::size_t droppedCount = 0;
    std::string dropReason;        // set when the client must go
    bool closeWhenFlushed = false; // the session let the client go: after what it was sent
    std::atomic<bool> clientGone{true};

    // Owned by the I/O thread.
    CMessageReader messages;
    std::vector<Refusal> refusals;

    mutable std::mutex inboxMutex;
    std::condition_variable inboxReady;
    std::deque<Inbound> inbox;
    std::size_t inboxBytes = 0;
    std::atomic<std::size_t> inboxCount{0};
    // A departure that could not be queued (memory ran out): Take reports it.
    std::atomic<bool> lostClient{false};
    InboundCallback inboundCallback = nullptr;
    void* inboundContext = nullptr;
};

}  // namespace Dap
}  // namespace Qel
