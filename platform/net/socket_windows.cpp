// Loopback TCP sockets over Winsock 2 (see socket.h). ws2_32.dll is loaded
// when the server first starts, so that a host that never debugs does not
// load it, and Orvane.dll imports only what it always needs.
#include "net/socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

namespace Qel {
namespace Net {

namespace {

// The Winsock functions used here, from ws2_32.dll.
struct Winsock {
    decltype(&::WSAStartup) startup;
    decltype(&::WSAGetLastError) lastError;
    decltype(&::socket) socket;
    decltype(&::setsockopt) setsockopt;
    decltype(&::bind) bind;
    decltype(&::listen) listen;
    decltype(&::getsockname) getsockname;
    decltype(&::select) select;
    decltype(&::accept) accept;
    decltype(&::connect) connect;
    decltype(&::recv) recv;
    decltype(&::send) send;
    decltype(&::shutdown) shutdown;
    decltype(&::closesocket) closesocket;
    decltype(&::htons) htons;
    decltype(&::htonl) htonl;
    decltype(&::ntohs) ntohs;
};

Winsock api = {};

template <typename Function>
bool Load(HMODULE library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(library, name)));
    return function != nullptr;
}

std::string LoadWinsock() {
    HMODULE library = ::LoadLibraryA("ws2_32.dll");
    if (library == nullptr) return "cannot load ws2_32.dll";
    const bool loaded =
        Load(library, "WSAStartup", api.startup) && Load(library, "WSAGetLastError", api.lastError) &&
        Load(library, "socket", api.socket) && Load(library, "setsockopt", api.setsockopt) &&
        Load(library, "bind", api.bind) && Load(library, "listen", api.listen) &&
        Load(library, "getsockname", api.getsockname) && Load(library, "select", api.select) &&
        Load(library, "accept", api.accept) && Load(library, "connect", api.connect) &&
        Load(library, "recv", api.recv) && Load(library, "send", api.send) &&
        Load(library, "shutdown", api.shutdown) && Load(library, "closesocket", api.closesocket) &&
        Load(library, "htons", api.htons) && Load(library, "htonl", api.htonl) &&
        Load(library, "ntohs", api.ntohs);
    if (!loaded) return "ws2_32.dll lacks a function the debug server needs";
    WSADATA data;
    const int result = api.startup(MAKEWORD(2, 2), &data);
    return result == 0 ? std::string() : "WSAStartup failed with " + std::to_string(result);
}

std::string WinsockError(const char* what) {
    return std::string(what) + ": Winsock error " + std::to_string(api.lastError());
}

sockaddr_in LoopbackAddress(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = api.htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = api.htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

bool StartNetworking(std::string& error) {
    static const std::string startError = LoadWinsock();
    error = startError;
    return startError.empty();
}

SocketHandle ListenOnLoopback(int port, int& boundPort, std::string& error) {
    const SOCKET listener = api.socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == INVALID_SOCKET) {
        error = WinsockError("socket");
        return kInvalidSocket;
    }
    // A second server on the same port must fail rather than share it.
    const BOOL exclusive = TRUE;
    api.setsockopt(listener, SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                   reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
    sockaddr_in address = LoopbackAddress(port);
    int length = sizeof address;
    if (api.bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        api.listen(listener, 1) != 0 ||
        api.getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        error = WinsockError("bind 127.0.0.1");
        api.closesocket(listener);
        return kInvalidSocket;
    }
    boundPort = api.ntohs(address.sin_port);
    return static_cast<SocketHandle>(listener);
}

SocketHandle ConnectToLoopback(int port) {
    const SOCKET connection = api.socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (connection == INVALID_SOCKET) return kInvalidSocket;
    sockaddr_in address = LoopbackAddress(port);
    if (api.connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        api.closesocket(connection);
        return kInvalidSocket;
    }
    return static_cast<SocketHandle>(connection);
}

int WaitReadable(SocketHandle socket, int timeoutMilliseconds) {
    fd_set readable;
    readable.fd_count = 1;
    readable.fd_array[0] = static_cast<SOCKET>(socket);
    timeval timeout{timeoutMilliseconds / 1000, (timeoutMilliseconds % 1000) * 1000};
    const int ready = api.select(0, &readable, nullptr, nullptr, &timeout);
    if (ready == SOCKET_ERROR) return -1;
    return ready > 0 ? 1 : 0;
}

SocketHandle AcceptClient(SocketHandle listener) {
    const SOCKET client = api.accept(static_cast<SOCKET>(listener), nullptr, nullptr);
    if (client == INVALID_SOCKET) return kInvalidSocket;
    const BOOL noDelay = TRUE;
    api.setsockopt(client, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay),
                   sizeof noDelay);
    return static_cast<SocketHandle>(client);
}

long ReceiveSome(SocketHandle socket, char* buffer, std::size_t size) {
    const int count = api.recv(static_cast<SOCKET>(socket), buffer,
                               static_cast<int>(size > 0x10000 ? 0x10000 : size), 0);
    return count == SOCKET_ERROR ? -1 : count;
}

bool SendAll(SocketHandle socket, const char* data, std::size_t size) {
    while (size > 0) {
        const int chunk = static_cast<int>(size > 0x10000 ? 0x10000 : size);
        const int sent = api.send(static_cast<SOCKET>(socket), data, chunk, 0);
        if (sent == SOCKET_ERROR) return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

void ShutdownSocket(SocketHandle socket) {
    if (socket != kInvalidSocket && api.shutdown != nullptr) api.shutdown(static_cast<SOCKET>(socket), SD_BOTH);
}

void CloseSocket(SocketHandle socket) {
    if (socket != kInvalidSocket && api.closesocket != nullptr) api.closesocket(static_cast<SOCKET>(socket));
}

}  // namespace Net
}  // namespace Qel
