// Loopback TCP sockets for the debug server: listen on 127.0.0.1, accept one
// client, read and write bytes. One implementation file per operating system;
// nothing here knows what travels over the connection.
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

// A listening socket on 127.0.0.1:port (0 lets the system choose); boundPort
// is the port it listens on. kInvalidSocket, with error set, on failure.
SocketHandle ListenOnLoopback(int port, int& boundPort, std::string& error);

// A connection to 127.0.0.1:port (benchmarks and tests play the client
// with it); kInvalidSocket when none could be made.
SocketHandle ConnectToLoopback(int port);

// Waits at most timeoutMilliseconds for socket to be readable (for a listener:
// a client to accept). 1 readable, 0 timed out, -1 error.
int WaitReadable(SocketHandle socket, int timeoutMilliseconds);

// Accepts one pending client of listener; kInvalidSocket when none could be.
SocketHandle AcceptClient(SocketHandle listener);

// Reads what is there, at most size bytes: the count read, 0 when the peer
// closed the connection, -1 on an error.
long ReceiveSome(SocketHandle socket, char* buffer, std::size_t size);

// Writes all size bytes; false when the connection failed first. Never
// raises SIGPIPE.
bool SendAll(SocketHandle socket, const char* data, std::size_t size);

// Ends both directions, so that a thread blocked on the socket wakes.
void ShutdownSocket(SocketHandle socket);
void CloseSocket(SocketHandle socket);

}  // namespace Net
}  // namespace Qel
