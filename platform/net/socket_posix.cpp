// TCP sockets over the POSIX socket API (see socket.h).
#include "net/socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace Qel {
namespace Net {

namespace {

#ifdef MSG_NOSIGNAL
// Where the system has MSG_NOSIGNAL, a send to a closed connection fails with EPIPE instead of
// raising a signal that would end the process.
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
// Without that flag, suppression rests on the SO_NOSIGPIPE option that SetNoDelay sets on systems
// that have it.
constexpr int kSendFlags = 0;
#endif

// Reads errno, so it has to run before another system call, such as close, can overwrite the
// value.
std::string SystemError(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Turns off Nagle's algorithm, so that a small message leaves at once instead of waiting for
// earlier data to be acknowledged. The results are ignored: a socket that refuses the option still
// works, only with more delay.
void SetNoDelay(int socket) {
    const int noDelay = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
#ifdef SO_NOSIGPIPE
    const int noSigpipe = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_NOSIGPIPE, &noSigpipe, sizeof noSigpipe);
#endif
}

// inet_pton returns 0 for malformed text and -1 for an unknown family, so only 1 counts as
// success. The parsed address is in network order, and names are rejected, which is why callers
// handle "localhost" themselves.
bool ParseIpv4(const std::string& address, in_addr& parsed) {
    return ::inet_pton(AF_INET, address.c_str(), &parsed) == 1;
}

}  // namespace

// POSIX sockets need no start-up call, so this succeeds at once and leaves error untouched.
bool StartNetworking(std::string&) { return true; }

bool IsLoopbackAddress(const std::string& address) {
    if (address == "localhost") return true;
    in_addr parsed{};
    return ParseIpv4(address, parsed) && (ntohl(parsed.s_addr) >> 24) == 127;
}

SocketHandle Listen(const std::string& address, int port, int& boundPort, std::string& error) {
    sockaddr_in socketAddress{};
    socketAddress.sin_family = AF_INET;
    // The cast keeps the low 16 bits, so port must lie in 0 to 65535; 65536 would turn into 0 and
    // ask for a free port.
    socketAddress.sin_port = htons(static_cast<unsigned short>(port));
    // "localhost" is replaced by its literal address, so no resolver is consulted.
    if (!ParseIpv4(address == "localhost" ? "127.0.0.1" : address, socketAddress.sin_addr)) {
        error = "not a numeric IPv4 address: " + address;
        return kInvalidSocket;
    }
    // The descriptor is marked close-on-exec just below, so that a program started by the host
    // does not inherit the listener and keep the port occupied.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listener < 0) {
        error = SystemError("socket");
        return kInvalidSocket;
    }
    ::fcntl(listener, F_SETFD, FD_CLOEXEC);
    // Lets a restarted server bind its port again while connections of the previous run still
    // linger in TIME_WAIT.
    const int reuse = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    socklen_t length = sizeof socketAddress;
    // The order matters: getsockname runs after bind and overwrites socketAddress with the real
    // address, which is how a requested port 0 becomes the number chosen by the system. A failure
    // of any of the three calls is reported under "bind".
    if (::bind(listener, reinterpret_cast<sockaddr*>(&socketAddress), sizeof socketAddress) != 0 ||
        ::listen(listener, 4) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&socketAddress), &length) != 0) {
        // The message is built before close, which may change errno.
        error = SystemError(("bind " + address).c_str());
        ::close(listener);
        return kInvalidSocket;
    }
    boundPort = ntohs(socketAddress.sin_port);
    return listener;
}

SocketHandle ConnectToLoopback(int port) {
    // This socket stays in blocking mode, so connect returns only when the attempt has ended, and
    // SendAll can be used on it.
    const int connection = ::socket(AF_INET, SOCK_STREAM, 0);
    if (connection < 0) return kInvalidSocket;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<unsigned short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(connection);
        return kInvalidSocket;
    }
    return connection;
}

SocketHandle StartConnect(const std::string& host, int port, std::string& error) {
    addrinfo hints{};
    // The name may resolve to IPv4 or IPv6, so the socket below takes its family and protocol from
    // the result rather than assuming AF_INET.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int resolved = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (resolved != 0) {
        // getaddrinfo returns its own error codes, which gai_strerror translates; strerror would
        // not fit them.
        error = "cannot resolve " + host + ": " + ::gai_strerror(resolved);
        return kInvalidSocket;
    }
    // Only the first address of the list is tried.
    int connection = ::socket(found->ai_family, found->ai_socktype, found->ai_protocol);
    if (connection < 0) {
        error = SystemError("socket");
    } else {
        ::fcntl(connection, F_SETFD, FD_CLOEXEC);
        // Must come before connect, which would otherwise wait for the attempt to end.
        SetNonBlocking(connection);
        // EINPROGRESS is the normal answer here: the attempt is running and FinishConnect reports
        // its result later. An immediate success takes the same path, since the socket is then
        // writable at once.
        if (::connect(connection, found->ai_addr, found->ai_addrlen) != 0 && errno != EINPROGRESS) {
            error = SystemError("connect");
            ::close(connection);
            connection = -1;
        }
    }
    ::freeaddrinfo(found);
    if (connection >= 0) SetNoDelay(connection);
    return connection < 0 ? kInvalidSocket : connection;
}

bool FinishConnect(SocketHandle socket, std::string& error) {
    int failure = 0;
    socklen_t length = sizeof failure;
    // SO_ERROR holds the result of the attempt, 0 for success. Reading it also clears it, so ask
    // once per attempt and keep the answer.
    if (::getsockopt(static_cast<int>(socket), SOL_SOCKET, SO_ERROR, &failure, &length) != 0)
        failure = errno;
    if (failure == 0) return true;
    error = std::strerror(failure);
    return false;
}

int WaitSockets(WaitEntry* entries, std::size_t count, int timeoutMilliseconds) {
    std::vector<pollfd> polled(count);
    for (std::size_t i = 0; i < count; ++i) {
        polled[i].fd = static_cast<int>(entries[i].socket);
        polled[i].events = static_cast<short>((entries[i].wantRead ? POLLIN : 0) |
                                              (entries[i].wantWrite ? POLLOUT : 0));
        polled[i].revents = 0;
    }
    const int ready = ::poll(polled.data(), static_cast<nfds_t>(count), timeoutMilliseconds);
    // A signal that interrupts the wait counts as a timeout, so callers simply loop again. On this
    // path and on an error the entries keep their previous readable and writable values, so check
    // the result first.
    if (ready < 0) return errno == EINTR ? 0 : -1;
    for (std::size_t i = 0; i < count; ++i) {
        const short happened = polled[i].revents;
        // poll reports these three conditions even when they were not asked for. They are folded
        // into the directions the caller wants, so that its next receive or send meets the error
        // instead of the wait returning again and again without a visible cause.
        const bool failed = (happened & (POLLERR | POLLHUP | POLLNVAL)) != 0;
        entries[i].readable = entries[i].wantRead && ((happened & POLLIN) != 0 || failed);
        entries[i].writable = entries[i].wantWrite && ((happened & POLLOUT) != 0 || failed);
    }
    return ready;
}

int WaitReadable(SocketHandle socket, int timeoutMilliseconds) {
    // Both result flags start false, so an interrupted or timed-out wait gives 0.
    WaitEntry entry{socket, true, false, false, false};
    const int ready = WaitSockets(&entry, 1, timeoutMilliseconds);
    return ready < 0 ? -1 : entry.readable ? 1 : 0;
}

SocketHandle AcceptClient(SocketHandle listener) {
    const int client = ::accept(static_cast<int>(listener), nullptr, nullptr);
    if (client < 0) return kInvalidSocket;
    ::fcntl(client, F_SETFD, FD_CLOEXEC);
    SetNoDelay(client);
    // Set explicitly, because whether an accepted socket inherits the listener's mode differs
    // between systems.
    SetNonBlocking(client);
    return client;
}

bool SetNonBlocking(SocketHandle socket) {
    // The present flags are read first and O_NONBLOCK is added to them, so that other status flags
    // survive.
    const int flags = ::fcntl(static_cast<int>(socket), F_GETFL, 0);
    return flags >= 0 && ::fcntl(static_cast<int>(socket), F_SETFL, flags | O_NONBLOCK) == 0;
}

long ReceiveSome(SocketHandle socket, char* buffer, std::size_t size) {
    for (;;) {
        // Pass a size above 0: a zero-length receive also returns 0, which callers take for a
        // closed connection.
        const ssize_t count = ::recv(static_cast<int>(socket), buffer, size, 0);
        if (count >= 0) return static_cast<long>(count);
        if (errno == EAGAIN || errno == EWOULDBLOCK) return kWouldBlock;
        // EINTR means that a signal arrived before any data was moved, so the call is repeated.
        if (errno != EINTR) return -1;
    }
}

long SendSome(SocketHandle socket, const char* data, std::size_t size) {
    for (;;) {
        const ssize_t sent = ::send(static_cast<int>(socket), data, size, kSendFlags);
        if (sent >= 0) return static_cast<long>(sent);
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        if (errno != EINTR) return -1;
    }
}

// Each pass sends what the system accepts and advances data by that count. On a non-blocking
// socket a full send buffer would end the loop with false, although the connection still works.
bool SendAll(SocketHandle socket, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t sent = ::send(static_cast<int>(socket), data, size, kSendFlags);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

std::string PeerName(SocketHandle socket) {
    // sockaddr_storage has room for IPv4 and IPv6 peers alike.
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(static_cast<int>(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return "?";
    char host[NI_MAXHOST];
    char service[NI_MAXSERV];
    // The numeric flags prevent a reverse name lookup, which could stall the caller on the
    // network.
    if (::getnameinfo(reinterpret_cast<sockaddr*>(&address), length, host, sizeof host, service,
                      sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return "?";
    return std::string(host) + ":" + service;
}

// The descriptor stays open afterwards, so its number cannot be reused while another thread is
// still leaving a call on it. CloseSocket must follow to release it.
void ShutdownSocket(SocketHandle socket) {
    if (socket != kInvalidSocket) ::shutdown(static_cast<int>(socket), SHUT_RDWR);
}

void CloseSocket(SocketHandle socket) {
    if (socket != kInvalidSocket) ::close(static_cast<int>(socket));
}

}  // namespace Net
}  // namespace Qel
