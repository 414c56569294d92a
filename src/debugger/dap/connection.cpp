// The I/O thread: accepts (or dials) a client, frames what it sends into the
// inbox, writes what the script thread queued, answers a second client with
// an error, and reports the end of each connection.
#include "debugger/dap/connection.h"

#include <exception>
#include <utility>

#include "debugger/dap/json_value.h"
#include "debugger/dap/json_writer.h"

namespace Qel {
namespace Dap {

namespace {

// How long one wait of the I/O thread lasts before it looks at the stop
// flag and the queue again.
constexpr int kWakeMilliseconds = 20;
// Refused connections kept open at one time to be given an answer; Refuse closes further ones
// without a reply.
constexpr std::size_t kMaxRefusals = 4;

const char* const kSecondClientMessage =
    "Another client is debugging this game; only one can be attached at a time";

// The error response to a refused client's first request.
std::string RefusalReply(const std::string& body) {
    // A body that does not parse, or lacks a usable seq or command, is still answered, with
    // request_seq 0 and an empty command.
    CJsonValue request;
    std::string error;
    long long seq = 0;
    std::string command;
    if (ParseJson(body, request, error) != JsonParse::kMalformed) {
        const CJsonValue* seqValue = request.Find("seq");
        const CJsonValue* commandValue = request.Find("command");
        if (seqValue != nullptr && seqValue->IsIntegral()) seq = seqValue->Integer();
        if (commandValue != nullptr && commandValue->IsString()) command = commandValue->Text();
    }
    std::string reply;
    CJsonWriter writer(reply);
    writer.BeginObject();
    writer.Field("seq", 1);
    writer.Field("type", "response");
    writer.Field("request_seq", seq);
    writer.Field("success", false);
    writer.Field("command", command);
    writer.Field("message", kSecondClientMessage);
    writer.EndObject();
    return FrameMessage(reply);
}

}  // namespace

// An empty connectHost means listening, and Listen fills in port; otherwise the thread dials out
// and port is the configured one. Settings are stored before the thread starts, which then reads
// them without a lock. A second Start needs a Close first, because assigning to a joinable
// std::thread terminates the process.
bool CConnection::Start(const ConnectionSettings& wanted, int& port, std::string& error) {
    if (!Net::StartNetworking(error)) return false;
    settings = wanted;
    if (settings.connectHost.empty()) {
        listener = Net::Listen(settings.listenAddress, settings.port, port, error);
        if (listener == Net::kInvalidSocket) return false;
    } else {
        port = settings.port;
    }
    // Cleared before the thread exists: a flag left set by Close would end Run at once.
    stopping = false;
    try {
        ioThread = std::thread(&CConnection::Run, this);
    } catch (const std::exception&) {
        error = "cannot start the server's thread";
        Net::CloseSocket(listener);
        listener = Net::kInvalidSocket;
        return false;
    }
    return true;
}

// Joining comes first, so that no other thread uses the listener, the refusals or the client
// socket when they are closed. It must not be called from the inbound callback, which runs on the
// thread being joined. Entries not yet taken are discarded, and no kDisconnected entry is queued
// for this end.
void CConnection::Close() {
    stopping = true;
    if (ioThread.joinable()) ioThread.join();
    Net::CloseSocket(listener);
    listener = Net::kInvalidSocket;
    for (Refusal& refusal : refusals) Net::CloseSocket(refusal.socket);
    refusals.clear();
    {
        std::lock_guard<std::mutex> lock(clientMutex);
        Net::CloseSocket(client);
        client = Net::kInvalidSocket;
        outbox.clear();
        outboxBytes = outboxOffset = 0;
        clientGone = true;
    }
    std::lock_guard<std::mutex> lock(inboxMutex);
    inbox.clear();
    inboxBytes = 0;
    inboxCount = 0;
    lostClient = false;
}

// Nothing may leave the thread: a failure (memory, mostly) ends the client
// in question, and the thread goes on serving.
void CConnection::Run() {
    while (!stopping) {
        try {
            bool haveClient;
            {
                std::lock_guard<std::mutex> lock(clientMutex);
                haveClient = client != Net::kInvalidSocket;
            }
            // When dialling, a round without a client starts with an attempt; a failed one goes
            // back to the stop flag, a successful one is served at once.
            if (!haveClient && !settings.connectHost.empty()) {
                if (!Dial()) continue;
            }
            Serve(kWakeMilliseconds);
        } catch (...) {
            EndClient("the server ran out of memory");
        }
    }
}

// One connection attempt to the listening IDE, waiting at most the redial
// pause; false after a failed attempt and its pause. Quiet: nobody
// listening is the normal case.
bool CConnection::Dial() {
    std::string error;
    Net::SocketHandle attempt = Net::StartConnect(settings.connectHost, settings.port, error);
    // One deadline covers both the attempt and the pause after it, so an attempt refused
    // immediately still waits out the rest and failed attempts do not follow each other in a tight
    // loop.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRedialMilliseconds);
    bool connected = false;
    while (!stopping && attempt != Net::kInvalidSocket && std::chrono::steady_clock::now() < deadline) {
        Net::WaitEntry entry{attempt, false, true, false, false};
        if (Net::WaitSockets(&entry, 1, kWakeMilliseconds) < 0) break;
        // Writability only says that the connect has ended, perhaps badly; FinishConnect gives the
        // outcome.
        if (entry.writable) {
            connected = Net::FinishConnect(attempt, error);
            break;
        }
    }
    if (connected) {
        AttachClient(attempt);
        return true;
    }
    Net::CloseSocket(attempt);
    // The pause is slept in short slices so that Close is not held up for its full length.
    while (!stopping && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(kWakeMilliseconds));
    return false;
}

// One round of the I/O thread: wait on all sockets, then handle the client, the refusals, a new
// connection and a pending drop, in that order. Entries are laid out as client, listener,
// refusals; with a client and two refusals, the listener is entry 1 and the refusals are 2 and 3.
void CConnection::Serve(int timeoutMilliseconds) {
    std::vector<Net::WaitEntry> entries;
    Net::SocketHandle current;
    {
        std::lock_guard<std::mutex> lock(clientMutex);
        current = client;
        // Writability is asked for only while something is queued; an idle socket is nearly always
        // writable, and the wait would return at once each round.
        if (current != Net::kInvalidSocket)
            entries.push_back({current, true, !outbox.empty(), false, false});
    }
    const std::size_t listenerEntry = entries.size();
    if (listener != Net::kInvalidSocket) entries.push_back({listener, true, false, false, false});
    const std::size_t firstRefusal = entries.size();
    for (const Refusal& refusal : refusals)
        entries.push_back({refusal.socket, true, !refusal.reply.empty(), false, false});
    if (Net::WaitSockets(entries.data(), entries.size(), timeoutMilliseconds) < 0) {
        // Keeps a wait that fails repeatedly from turning into a busy loop.
        std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMilliseconds));
        return;
    }
    // The client was pushed first, so its entry is 0. If ReadClient ends it, the outbox is empty
    // and FlushClient sends nothing.
    if (current != Net::kInvalidSocket) {
        if (entries[0].readable) ReadClient();
        if (entries[0].writable) FlushClient();
    }
    // Nothing is erased or added until this loop is done, because refusal i is matched to its
    // entry by index.
    for (std::size_t i = refusals.size(); i-- > 0;)
        ServeRefusal(refusals[i], entries[firstRefusal + i].readable, entries[firstRefusal + i].writable);
    const auto now = std::chrono::steady_clock::now();
    // Going backwards, an erase shifts only elements already visited. The deadline frees the place
    // of a refused client that stays silent.
    for (std::size_t i = refusals.size(); i-- > 0;) {
        if (refusals[i].socket == Net::kInvalidSocket || refusals[i].deadline < now) {
            Net::CloseSocket(refusals[i].socket);
            refusals.erase(refusals.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    // Accepting comes after the loops above, since it may add a refusal for which this round has
    // no entry.
    if (listenerEntry < entries.size() && listener != Net::kInvalidSocket && entries[listenerEntry].readable)
        Accept();
    std::string reason;
    {
        std::lock_guard<std::mutex> lock(clientMutex);
        // Send records a drop but leaves the closing to this thread. The reason is copied out
        // because EndClient locks clientMutex itself.
        if (client != Net::kInvalidSocket && !dropReason.empty()) reason = dropReason;
    }
    if (!reason.empty()) EndClient(reason);
}

void CConnection::Accept() {
    const Net::SocketHandle accepted = Net::AcceptClient(listener);
    if (accepted == Net::kInvalidSocket) return;
    bool busy;
    {
        std::lock_guard<std::mutex> lock(clientMutex);
        // The answer still holds after the lock is released: while the thread runs, only it
        // attaches or ends a client.
        busy = client != Net::kInvalidSocket;
    }
    if (busy) {
        Refuse(accepted);
    } else {
        AttachClient(accepted);
    }
}

// Used for accepted and dialled clients alike. The state of the former client is reset under the
// same lock that makes the new socket visible to Send.
void CConnection::AttachClient(Net::SocketHandle accepted) {
    Net::SetNonBlocking(accepted);
    // A fresh reader, so that half a message from the former client is not joined to the first
    // bytes of this one.
    messages = CMessageReader();
    {
        std::lock_guard<std::mutex> lock(clientMutex);
        client = accepted;
        outbox.clear();
        outboxBytes = outboxOffset = 0;
        droppedCount = 0;
        dropReason.clear();
        closeWhenFlushed = false;
        clientGone = false;
    }
    // Queued before this thread reads from the socket, so kConnected precedes the client's first
    // kMessage.
    Push(Inbound::Kind::kConnected, Net::PeerName(accepted));
}

// Reads until the socket has nothing more, queueing each complete body. The socket is used outside
// the lock, which works because no other thread closes it while this one runs.
void CConnection::ReadClient() {
    char buffer[16384];
    std::string reason;
    bool ended = false;
    for (;;) {
        Net::SocketHandle current;
        {
            std::lock_guard<std::mutex> lock(clientMutex);
            current = client;
        }
        const long count = Net::ReceiveSome(current, buffer, sizeof buffer);
        // Tested before the check for an end, so that having nothing to read yet does not count as
        // one.
        if (count == Net::kWouldBlock) break;
        if (count <= 0) {
            ended = true;
            break;
        }
        messages.Append(buffer, static_cast<std::size_t>(count));
        std::string body;
        CMessageReader::Result result;
        // One receive may complete several messages or none; an unfinished one stays in the reader
        // for the next bytes.
        while ((result = messages.Next(body, reason)) == CMessageReader::Result::kMessage) {
            Push(Inbound::Kind::kMessage, std::move(body));
            body.clear();
        }
        if (result == CMessageReader::Result::kMalformed) {
            ended = true;
            break;
        }
        // Bounds what waits for the script thread. The test follows the pushes, so the inbox can
        // exceed the bound by what the last receive completed. Leaving the loop body releases this
        // lock, which EndClient needs when it pushes its entry.
        std::lock_guard<std::mutex> lock(inboxMutex);
        if (inboxBytes > kMaxQueueBytes) {
            reason = "the game serves no requests; the client sent more than it can keep";
            ended = true;
            break;
        }
    }
    if (ended) EndClient(reason);
}

void CConnection::FlushClient() {
    std::lock_guard<std::mutex> lock(clientMutex);
    const bool written = FlushLocked();
    if (!written || (closeWhenFlushed && outbox.empty())) {
        Net::ShutdownSocket(client);  // the read that follows ends it
    }
}

// The caller holds clientMutex. False means the connection failed; true means the queue is empty
// or the socket takes no more for now.
bool CConnection::FlushLocked() {
    while (!outbox.empty()) {
        const std::string& front = outbox.front();
        const long sent = Net::SendSome(client, front.data() + outboxOffset, front.size() - outboxOffset);
        if (sent < 0) return false;
        if (sent == 0) return true;
        // If 60 of 100 bytes go out, the next call sends 40 from offset 60. Until the last byte is
        // sent, outboxBytes counts the message in full.
        outboxOffset += static_cast<std::size_t>(sent);
        if (outboxOffset == front.size()) {
            outboxBytes -= front.size();
            outbox.pop_front();
            outboxOffset = 0;
        }
    }
    return true;
}

void CConnection::EndClient(const std::string& reason) {
    std::string why = reason;
    {
        std::lock_guard<std::mutex> lock(clientMutex);
        // A client already ended is not reported a second time.
        if (client == Net::kInvalidSocket) return;
        // A shutdown made by Send shows up as a read end without a reason; the text Send stored is
        // used then.
        if (why.empty()) why.swap(dropReason);
        Net::CloseSocket(client);
        client = Net::kInvalidSocket;
        outbox.clear();
        outboxBytes = outboxOffset = 0;
        dropReason.clear();
        clientGone = true;
    }
    try {
        // Pushed after clientMutex is released, so the callback runs without that lock held.
        Push(Inbound::Kind::kDisconnected, std::move(why));
    } catch (...) {
        // The entry could not be queued. The flag needs no memory, and Take turns it into a
        // kDisconnected entry.
        lostClient = true;
        inboxReady.notify_one();
        if (inboundCallback != nullptr) inboundCallback(inboundContext);
    }
}

void CConnection::Refuse(Net::SocketHandle accepted) {
    if (refusals.size() >= kMaxRefusals) {
        Net::CloseSocket(accepted);
        return;
    }
    Net::SetNonBlocking(accepted);
    const std::string peer = Net::PeerName(accepted);
    refusals.push_back(Refusal{accepted, CMessageReader(), std::string(),
                               std::chrono::steady_clock::now() + std::chrono::milliseconds(kRefusalMilliseconds)});
    Push(Inbound::Kind::kNotice, "Debug server: refused a second client from " + peer + ": one is attached");
}

// An empty reply means the first request is still awaited; once it is there, only sending is left.
// A finished socket is closed and marked invalid, and Serve erases the element, which keeps the
// indexes of its loop valid.
void CConnection::ServeRefusal(Refusal& refusal, bool readable, bool writable) {
    if (readable && refusal.reply.empty()) {
        char buffer[4096];
        const long count = Net::ReceiveSome(refusal.socket, buffer, sizeof buffer);
        if (count == 0 || count == -1) {
            Net::CloseSocket(refusal.socket);
            refusal.socket = Net::kInvalidSocket;
            return;
        }
        if (count > 0) {
            refusal.reader.Append(buffer, static_cast<std::size_t>(count));
            std::string body, error;
            const CMessageReader::Result result = refusal.reader.Next(body, error);
            if (result == CMessageReader::Result::kMessage) refusal.reply = RefusalReply(body);
            if (result == CMessageReader::Result::kMalformed) {
                Net::CloseSocket(refusal.socket);
                refusal.socket = Net::kInvalidSocket;
                return;
            }
        }
    }
    // A reply just made is tried at once, without waiting for writability; what is not taken is
    // kept for a later round.
    if ((writable || readable) && !refusal.reply.empty()) {
        const long sent = Net::SendSome(refusal.socket, refusal.reply.data(), refusal.reply.size());
        if (sent > 0) refusal.reply.erase(0, static_cast<std::size_t>(sent));
        if (sent < 0 || refusal.reply.empty()) {
            Net::CloseSocket(refusal.socket);
            refusal.socket = Net::kInvalidSocket;
        }
    }
}

void CConnection::Push(Inbound::Kind kind, std::string text) {
    {
        std::lock_guard<std::mutex> lock(inboxMutex);
        // Taken before the move, which may leave text empty.
        const std::size_t size = text.size();
        inbox.push_back(Inbound{kind, std::move(text)});
        inboxBytes += size;
        inboxCount = inbox.size();
    }
    inboxReady.notify_one();
    if (inboundCallback != nullptr) inboundCallback(inboundContext);
}

bool CConnection::Take(Inbound& entry, int timeoutMilliseconds) {
    std::unique_lock<std::mutex> lock(inboxMutex);
    // A timeout of 0 only looks. The predicate guards against spurious wakeups and also ends the
    // wait for a lost client.
    if (inbox.empty() && !lostClient && timeoutMilliseconds > 0) {
        inboxReady.wait_for(lock, std::chrono::milliseconds(timeoutMilliseconds),
                            [this] { return !inbox.empty() || lostClient.load(); });
    }
    if (inbox.empty()) {
        // Reported only once the inbox is empty, so entries queued before the loss come first;
        // clearing the flag makes it a single report.
        if (!lostClient) return false;
        lostClient = false;
        entry.kind = Inbound::Kind::kDisconnected;
        entry.text = "the server ran out of memory";
        return true;
    }
    entry = std::move(inbox.front());
    inbox.pop_front();
    inboxBytes -= entry.text.size();
    inboxCount = inbox.size();
    return true;
}

void CConnection::Send(const std::string& body, bool droppable) {
    std::lock_guard<std::mutex> lock(clientMutex);
    // Without a client, or once a drop is decided, the body is discarded and not counted.
    if (client == Net::kInvalidSocket || !dropReason.empty()) return;
    // The limits are tested with an estimate, 132 for a body of 100 bytes; the queue then grows by
    // the real framed size.
    const std::size_t size = body.size() + 32;
    // Tested before the hard bound, so a droppable body over this limit is counted and left out
    // instead of costing the client its connection.
    if (droppable && outboxBytes + size > kDroppableQueueBytes) {
        ++droppedCount;
        return;
    }
    if (outboxBytes + size > kMaxQueueBytes) {
        dropReason = "the client reads too slowly: " + std::to_string(outboxBytes) + " bytes wait for it";
        // Shut down, not closed: the I/O thread may be waiting on this socket, and it does the
        // closing in EndClient.
        Net::ShutdownSocket(client);
        return;
    }
    outbox.push_back(FrameMessage(body));
    outboxBytes += outbox.back().size();
    // With nothing queued before it, the message is sent straight from the calling thread.
    // Otherwise earlier bytes still wait, and the I/O thread sends them in order.
    if (outbox.size() == 1 && !FlushLocked()) Net::ShutdownSocket(client);
}

std::size_t CConnection::TakeDroppedCount() {
    std::lock_guard<std::mutex> lock(clientMutex);
    const std::size_t count = droppedCount;
    droppedCount = 0;
    return count;
}

// What was sent before (the response that says why) still goes out first.
void CConnection::DropClient() {
    std::lock_guard<std::mutex> lock(clientMutex);
    if (client == Net::kInvalidSocket) return;
    // With nothing waiting, the shutdown can happen now; otherwise FlushClient does it when the
    // last message has gone out. Either way the I/O thread's read then ends the client.
    if (outbox.empty()) {
        Net::ShutdownSocket(client);
    } else {
        closeWhenFlushed = true;
    }
}

}  // namespace Dap
}  // namespace Qel
