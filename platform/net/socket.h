// TCP sockets for the debug server: listen on an address, accept clients,
// dial out, and move bytes without blocking. One implementation file per
// operating system; nothing here knows what travels over the connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Qel {
namespace Net {

// An open socket, or kInvalidSocket. The same integer type on every system.
using SocketHandle = std::intptr_t;
constexpr SocketHandle kInvalidSocket = -1;

// Makes the system's socket layer usable (once per process; later calls
// return the first answer). False, with error set, when it cannot be.
bool StartNetworking(std::string& error);

// Whether address, a numeric IPv4 address or "localhost", is one of this
// machine's loopback addresses (127.0.0.0/8).
bool IsLoopbackAddress(const std::string& address);

// A listening socket on address:port, address a numeric IPv4 address (0
// lets the system choose the port); boundPort is the port it listens on.
// kInvalidSocket, with error set, on failure.
SocketHandle Listen(const std::string& address, int port, int& boundPort, std::string& error);

// A connection to 127.0.0.1:port, made before it returns (benchmarks and
// tests play the client with it); kInvalidSocket when none could be made.
SocketHandle ConnectToLoopback(int port);

// Starts a connection to host:port (a name or a numeric address) without
// waiting for it: the socket becomes writable when the attempt ends, and
// FinishConnect tells how. kInvalidSocket, with error set, when the name
// cannot be resolved or no attempt could start.
SocketHandle StartConnect(const std::string& host, int port, std::string& error);
// After StartConnect's socket became writable: true when connected; false,
// with error set, when the attempt failed.
bool FinishConnect(SocketHandle socket, std::string& error);

// One socket of a wait: what is asked for and what happened.
struct WaitEntry {
    SocketHandle socket;
    bool wantRead;
    bool wantWrite;
    bool readable;  // or closed by the peer, or failed: a receive tells
    bool writable;  // or failed: a send tells
};
// Waits at most timeoutMilliseconds for one of the entries to be ready and
// marks the ready ones. The number ready, 0 on timeout, -1 on an error.
int WaitSockets(WaitEntry* entries, std::size_t count, int timeoutMilliseconds);
// The same for one socket to be readable (for a listener: a client to
// accept). 1 readable, 0 timed out, -1 error.
int WaitReadable(SocketHandle socket, int timeoutMilliseconds);

// Accepts one pending client of listener, without blocking: kInvalidSocket
// when none could be. The new socket does not block either.
SocketHandle AcceptClient(SocketHandle listener);
// Makes socket's sends and receives return at once.
bool SetNonBlocking(SocketHandle socket);

// ReceiveSome's answer when nothing is there on a socket that does not block.
constexpr long kWouldBlock = -2;
// Reads what is there, at most size bytes: the count read, 0 when the peer
// closed the connection, -1 on an error, kWouldBlock.
long ReceiveSome(SocketHandle socket, char* buffer, std::size_t size);
// Writes what fits now, at most size bytes: the count written (0 when
// nothing fits), -1 when the connection failed. Never raises SIGPIPE.
long SendSome(SocketHandle socket, const char* data, std::size_t size);
// Writes all size bytes on a blocking socket; false when the connection
// failed first. Never raises SIGPIPE.
bool SendAll(SocketHandle socket, const char* data, std::size_t size);

// The peer's address as "address:port", for log lines; "?" when unknown.
std::string PeerName(SocketHandle socket);

// Ends both directions, so that a thread blocked on the socket wakes.
void ShutdownSocket(SocketHandle socket);
void CloseSocket(SocketHandle socket);

}  // namespace Net
}  // namespace Qel
