// The reader thread: accepts a client, frames what it sends and queues it,
// reports the end of the connection, and goes back to accepting.
#include "debugger/dap/connection.h"

#include <chrono>
#include <utility>

#include "debugger/dap/message_framing.h"

namespace Qel {
namespace Dap {

namespace {

// How often the reader thread looks at the stop flag while it waits.
constexpr int kWakeMilliseconds = 50;

}  // namespace

bool CConnection::Listen(int port, int& boundPort, std::string& error) {
    if (!Net::StartNetworking(error)) return false;
    listener = Net::ListenOnLoopback(port, boundPort, error);
    if (listener == Net::kInvalidSocket) return false;
    stopping = false;
    try {
        reader = std::thread(&CConnection::Run, this);
    } catch (const std::exception&) {
        error = "cannot start the reader thread";
        Net::CloseSocket(listener);
        listener = Net::kInvalidSocket;
        return false;
    }
    return true;
}

void CConnection::Close() {
    stopping = true;
    DropClient();
    if (reader.joinable()) reader.join();
    Net::CloseSocket(listener);
    listener = Net::kInvalidSocket;
    std::lock_guard<std::mutex> lock(inboxMutex);
    inbox.clear();
    inboxCount = 0;
}

void CConnection::Run() {
    while (!stopping) {
        const int ready = Net::WaitReadable(listener, kWakeMilliseconds);
        if (ready < 0) break;
        if (ready == 0) continue;
        const Net::SocketHandle accepted = Net::AcceptClient(listener);
        if (accepted == Net::kInvalidSocket) continue;
        ServeClient(accepted);
    }
}

void CConnection::ServeClient(Net::SocketHandle accepted) {
    {
        std::lock_guard<std::mutex> lock(sendMutex);
        client = accepted;
    }
    Push(Inbound::Kind::kConnected, std::string());
    CMessageReader messages;
    std::string reason;
    char buffer[16384];
    while (!stopping && reason.empty()) {
        const int ready = Net::WaitReadable(accepted, kWakeMilliseconds);
        if (ready == 0) continue;
        const long count = ready < 0 ? -1 : Net::ReceiveSome(accepted, buffer, sizeof buffer);
        if (count <= 0) break;
        messages.Append(buffer, static_cast<std::size_t>(count));
        std::string body;
        CMessageReader::Result result;
        while ((result = messages.Next(body, reason)) == CMessageReader::Result::kMessage) {
            Push(Inbound::Kind::kMessage, std::move(body));
            if (messageCallback != nullptr) messageCallback(messageContext);
        }
    }
    {
        std::lock_guard<std::mutex> lock(sendMutex);
        client = Net::kInvalidSocket;
        Net::CloseSocket(accepted);
    }
    Push(Inbound::Kind::kDisconnected, reason);
}

void CConnection::Push(Inbound::Kind kind, std::string text) {
    std::lock_guard<std::mutex> lock(inboxMutex);
    inbox.push_back(Inbound{kind, std::move(text)});
    inboxCount = inbox.size();
    inboxReady.notify_one();
}

bool CConnection::Take(Inbound& entry, int timeoutMilliseconds) {
    std::unique_lock<std::mutex> lock(inboxMutex);
    if (inbox.empty() && timeoutMilliseconds > 0) {
        inboxReady.wait_for(lock, std::chrono::milliseconds(timeoutMilliseconds),
                            [this] { return !inbox.empty(); });
    }
    if (inbox.empty()) return false;
    entry = std::move(inbox.front());
    inbox.pop_front();
    inboxCount = inbox.size();
    return true;
}

void CConnection::Send(const std::string& body) {
    const std::string framed = FrameMessage(body);
    std::lock_guard<std::mutex> lock(sendMutex);
    const Net::SocketHandle target = client;
    if (target == Net::kInvalidSocket) return;
    if (!Net::SendAll(target, framed.data(), framed.size())) Net::ShutdownSocket(target);
}

void CConnection::DropClient() {
    std::lock_guard<std::mutex> lock(sendMutex);
    Net::ShutdownSocket(client);
}

}  // namespace Dap
}  // namespace Qel
