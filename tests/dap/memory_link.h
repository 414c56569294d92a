// A debug session's client played from memory, for the in-process tests and
// the fuzz target: what the client sends is queued as the I/O thread would
// queue it, what the session sends is kept. Safe to use from a second
// thread (the test's) while the script runs on another.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "debugger/dap/client_link.h"

namespace OrvaneTest {

class CMemoryLink final : public Qel::Dap::IClientLink {
public:
    using Inbound = Qel::Dap::Inbound;

    // With leaveWhenIdle, a session that waits for the client (a stop, a
    // waiting start) while nothing is queued hears that it left: a fuzz
    // input ends its stops that way.
    explicit CMemoryLink(bool leaveWhenIdle = false) : leaveWhenIdle(leaveWhenIdle) {}

    // A client arrives (again, after it left).
    void Connect() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            gone = false;
        }
        Queue({Inbound::Kind::kConnected, "memory"});
    }
    void Receive(const std::string& body) { Queue({Inbound::Kind::kMessage, body}); }
    // A message that comes when the session first waits for the client
    // with nothing to serve (in a stop): what a client sends once it sees
    // the stop.
    void ReceiveWhenWaiting(const std::string& body) {
        std::lock_guard<std::mutex> lock(mutex);
        held.push_back({Inbound::Kind::kMessage, body});
    }
    // Messages still held come now, as a client would send them anyway.
    void ReleaseHeld() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            inbox.insert(inbox.end(), held.begin(), held.end());
            held.clear();
        }
        arrived.notify_all();
        if (callback != nullptr) callback(context);
    }
    void Leave() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            gone = true;
        }
        Queue({Inbound::Kind::kDisconnected, std::string()});
    }

    // What the session sent, from the position given on.
    std::vector<std::string> SentSince(std::size_t first) const {
        std::lock_guard<std::mutex> lock(mutex);
        return std::vector<std::string>(sent.begin() + static_cast<std::ptrdiff_t>(std::min(first, sent.size())),
                                        sent.end());
    }
    std::size_t SentCount() const {
        std::lock_guard<std::mutex> lock(mutex);
        return sent.size();
    }
    // Waits at most milliseconds for the session to have sent more than count.
    bool WaitForMoreThan(std::size_t count, int milliseconds) {
        std::unique_lock<std::mutex> lock(mutex);
        return sentGrew.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                 [&] { return sent.size() > count; });
    }

    void SetInboundCallback(InboundCallback function, void* data) override {
        callback = function;
        context = data;
    }
    bool HasInbound() const override {
        std::lock_guard<std::mutex> lock(mutex);
        return !inbox.empty();
    }
    bool Take(Inbound& entry, int timeoutMilliseconds) override {
        std::unique_lock<std::mutex> lock(mutex);
        if (inbox.empty() && timeoutMilliseconds > 0 && !held.empty()) {
            inbox.insert(inbox.end(), held.begin(), held.end());
            held.clear();
        }
        if (inbox.empty() && timeoutMilliseconds > 0) {
            if (leaveWhenIdle) {
                if (gone) return false;
                gone = true;
                entry = {Inbound::Kind::kDisconnected, std::string()};
                return true;
            }
            arrived.wait_for(lock, std::chrono::milliseconds(timeoutMilliseconds), [&] { return !inbox.empty(); });
        }
        if (inbox.empty()) return false;
        entry = std::move(inbox.front());
        inbox.pop_front();
        return true;
    }
    void Send(const std::string& body, bool) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            sent.push_back(body);
        }
        sentGrew.notify_all();
    }
    std::size_t TakeDroppedCount() override { return 0; }
    void DropClient() override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            droppedByServer = true;
            if (gone) return;
            gone = true;
            inbox.push_back({Inbound::Kind::kDisconnected, std::string()});
        }
        arrived.notify_all();
    }
    // Whether the session ended the client itself.
    bool DroppedByServer() const {
        std::lock_guard<std::mutex> lock(mutex);
        return droppedByServer;
    }
    bool IsClientGone() const override {
        std::lock_guard<std::mutex> lock(mutex);
        return gone;
    }
private:
    void Queue(Inbound entry) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            inbox.push_back(std::move(entry));
        }
        arrived.notify_all();
        if (callback != nullptr) callback(context);
    }

    const bool leaveWhenIdle;
    mutable std::mutex mutex;
    std::condition_variable arrived;
    std::condition_variable sentGrew;
    std::deque<Inbound> inbox;
    std::vector<Inbound> held;
    std::vector<std::string> sent;
    bool gone = false;
    bool droppedByServer = false;
    InboundCallback callback = nullptr;
    void* context = nullptr;
};

}  // namespace OrvaneTest
