// Loopback TCP sockets over Winsock 2 (see socket.h).
#include "net/socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace Qel {
namespace Net {

namespace {

std::string WinsockError(const char* what) {
    return std::string(what) + ": Winsock error " + std::to_string(WSAGetLastError());
}

}  // namespace

bool StartNetworking(std::string& error) {
    static const int startResult = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (startResult != 0) error = "WSAStartup failed with " + std::to_string(startResult);
    return startResult == 0;
}

SocketHandle ListenOnLoopback(int port, int& boundPort, std::string& error) {
    const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == INVALID_SOCKET) {
        error = WinsockError("socket");
        return kInvalidSocket;
    }
    // A second server on the same port must fail rather than share it.
    const BOOL exclusive = TRUE;
    ::setsockopt(listener, SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                 reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        error = WinsockError("bind 127.0.0.1");
        ::closesocket(listener);
        return kInvalidSocket;
    }
    boundPort = ntohs(address.sin_port);
    return static_cast<SocketHandle>(listener);
}

SocketHandle ConnectToLoopback(int port) {
    const SOCKET connection = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (connection == INVALID_SOCKET) return kInvalidSocket;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::closesocket(connection);
        return kInvalidSocket;
    }
    return static_cast<SocketHandle>(connection);
}

int WaitReadable(SocketHandle socket, int timeoutMilliseconds) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(static_cast<SOCKET>(socket), &readable);
    timeval timeout{timeoutMilliseconds / 1000, (timeoutMilliseconds % 1000) * 1000};
    const int ready = ::select(0, &readable, nullptr, nullptr, &timeout);
    if (ready == SOCKET_ERROR) return -1;
    return ready > 0 ? 1 : 0;
}

SocketHandle AcceptClient(SocketHandle listener) {
    const SOCKET client = ::accept(static_cast<SOCKET>(listener), nullptr, nullptr);
    if (client == INVALID_SOCKET) return kInvalidSocket;
    const BOOL noDelay = TRUE;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay),
                 sizeof noDelay);
    return static_cast<SocketHandle>(client);
}

long ReceiveSome(SocketHandle socket, char* buffer, std::size_t size) {
    const int count = ::recv(static_cast<SOCKET>(socket), buffer,
                             static_cast<int>(size > 0x10000 ? 0x10000 : size), 0);
    return count == SOCKET_ERROR ? -1 : count;
}

bool SendAll(SocketHandle socket, const char* data, std::size_t size) {
    while (size > 0) {
        const int chunk = static_cast<int>(size > 0x10000 ? 0x10000 : size);
        const int sent = ::send(static_cast<SOCKET>(socket), data, chunk, 0);
        if (sent == SOCKET_ERROR) return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

void ShutdownSocket(SocketHandle socket) {
    if (socket != kInvalidSocket) ::shutdown(static_cast<SOCKET>(socket), SD_BOTH);
}

void CloseSocket(SocketHandle socket) {
    if (socket != kInvalidSocket) ::closesocket(static_cast<SOCKET>(socket));
}

}  // namespace Net
}  // namespace Qel
