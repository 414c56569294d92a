// TCP sockets over Winsock 2 (see socket.h). ws2_32.dll is loaded when the
// server first starts, so that a host that never debugs does not load it,
// and Orvane.dll imports only what it always needs.
#include "net/socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <cstring>
#include <vector>

namespace Qel {
namespace Net {

namespace {

// The Winsock functions used here, from ws2_32.dll.
struct Winsock {
    // decltype takes each signature, calling convention included, from the Winsock headers. Its
    // operand is not evaluated, so naming a function here creates no import of ws2_32.dll.
    decltype(&::WSAStartup) startup;
    decltype(&::WSAGetLastError) lastError;
    decltype(&::socket) socket;
    decltype(&::setsockopt) setsockopt;
    decltype(&::getsockopt) getsockopt;
    decltype(&::ioctlsocket) ioctlsocket;
    decltype(&::bind) bind;
    decltype(&::listen) listen;
    decltype(&::getsockname) getsockname;
    decltype(&::getpeername) getpeername;
    decltype(&::select) select;
    decltype(&::accept) accept;
    decltype(&::connect) connect;
    decltype(&::recv) recv;
    decltype(&::send) send;
    decltype(&::shutdown) shutdown;
    decltype(&::closesocket) closesocket;
    decltype(&::getaddrinfo) getaddrinfo;
    decltype(&::freeaddrinfo) freeaddrinfo;
    decltype(&::htons) htons;
    decltype(&::htonl) htonl;
    decltype(&::ntohs) ntohs;
    decltype(&::ntohl) ntohl;
};

// The pointers are null until StartNetworking has succeeded. Most socket functions below call
// through them without a check, so it has to run first; ShutdownSocket and CloseSocket test their
// pointer, and the address parser needs none.
Winsock api = {};

template <typename Function>
bool Load(HMODULE library, const char* name, Function& function) {
    // Function is deduced from the member passed in, so the cast gives the pointer exactly the
    // type that the table declares.
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(library, name)));
    return function != nullptr;
}

// Returns an empty string on success and the error text otherwise; StartNetworking keeps that text
// as its answer. The library is not freed here, because the pointers in api are valid only while
// it stays loaded.
std::string LoadWinsock() {
    HMODULE library = ::LoadLibraryA("ws2_32.dll");
    if (library == nullptr) return "cannot load ws2_32.dll";
    // The chain stops at the first name that is not found and leaves the later pointers null. A
    // function added to Winsock needs its own Load here, or calling it would go through a null
    // pointer.
    const bool loaded =
        Load(library, "WSAStartup", api.startup) && Load(library, "WSAGetLastError", api.lastError) &&
        Load(library, "socket", api.socket) && Load(library, "setsockopt", api.setsockopt) &&
        Load(library, "getsockopt", api.getsockopt) && Load(library, "ioctlsocket", api.ioctlsocket) &&
        Load(library, "bind", api.bind) && Load(library, "listen", api.listen) &&
        Load(library, "getsockname", api.getsockname) && Load(library, "getpeername", api.getpeername) &&
        Load(library, "select", api.select) && Load(library, "accept", api.accept) &&
        Load(library, "connect", api.connect) && Load(library, "recv", api.recv) &&
        Load(library, "send", api.send) && Load(library, "shutdown", api.shutdown) &&
        Load(library, "closesocket", api.closesocket) && Load(library, "getaddrinfo", api.getaddrinfo) &&
        Load(library, "freeaddrinfo", api.freeaddrinfo) && Load(library, "htons", api.htons) &&
        Load(library, "htonl", api.htonl) && Load(library, "ntohs", api.ntohs) &&
        Load(library, "ntohl", api.ntohl);
    if (!loaded) return "ws2_32.dll lacks a function the debug server needs";
    WSADATA data;
    // WSAStartup returns its error code directly; WSAGetLastError cannot be relied on before
    // start-up has succeeded. MAKEWORD(2, 2) requests Winsock 2.2.
    const int result = api.startup(MAKEWORD(2, 2), &data);
    return result == 0 ? std::string() : "WSAStartup failed with " + std::to_string(result);
}

// For calls that hand back their error code as a value, such as getaddrinfo, or where the code was
// fetched earlier.
std::string WinsockError(const std::string& what, int code) {
    return what + ": Winsock error " + std::to_string(code);
}

// Reads the calling thread's last Winsock error, so use it directly after the failed call and
// before closesocket, which may replace the code.
std::string WinsockError(const std::string& what) { return WinsockError(what, api.lastError()); }

// A numeric IPv4 address, "a.b.c.d" in decimal, as inet_pton reads it;
// parsed here, so that it needs no Winsock yet.
bool ParseIpv4(const std::string& address, in_addr& parsed) {
    unsigned long bits = 0;
    std::size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        // Parts after the first need a dot before them. The size test comes first, so "1.2.3"
        // fails here at the fourth part without reading past the end.
        if (part > 0 && (i >= address.size() || address[i++] != '.')) return false;
        const std::size_t start = i;
        unsigned long octet = 0;
        // At most three digits are taken, which keeps octet at 999 or less. In "1.2.3.4567" the 7
        // is left over and the length test after the loop rejects the text.
        while (i < address.size() && address[i] >= '0' && address[i] <= '9' && i - start < 3)
            octet = octet * 10 + static_cast<unsigned long>(address[i++] - '0');
        // Rejects an empty part, a value such as 256, and a leading zero as in "01", which some
        // parsers read as octal. A lone "0" is allowed.
        if (i == start || octet > 255 || (i - start > 1 && address[start] == '0')) return false;
        bits = bits << 8 | octet;
    }
    if (i != address.size()) return false;
    // Taking the bytes from the top down gives 127, 0, 0, 1 in memory whatever the processor's
    // byte order, without needing htonl from the table.
    const unsigned char bytes[4] = {static_cast<unsigned char>(bits >> 24), static_cast<unsigned char>(bits >> 16),
                                    static_cast<unsigned char>(bits >> 8), static_cast<unsigned char>(bits)};
    std::memcpy(&parsed, bytes, sizeof bytes);  // network order
    return true;
}

// Turns off Nagle's algorithm, so that small messages are not held back until earlier data is
// acknowledged. A failure is ignored, as it costs only speed.
void SetNoDelay(SOCKET socket) {
    const BOOL noDelay = TRUE;
    api.setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay),
                   sizeof noDelay);
}

// A Winsock fd_set is a counted array of handles, not a bit mask, so adding means appending. The
// bound keeps the write inside fd_array; a socket offered to a full set is left out.
void Add(fd_set& set, SocketHandle socket) {
    if (set.fd_count < FD_SETSIZE) set.fd_array[set.fd_count++] = static_cast<SOCKET>(socket);
}

// Searches the array directly, because FD_ISSET calls __WSAFDIsSet, which would have to be
// imported from ws2_32.dll.
bool Holds(const fd_set& set, SocketHandle socket) {
    for (u_int i = 0; i < set.fd_count; ++i) {
        if (set.fd_array[i] == static_cast<SOCKET>(socket)) return true;
    }
    return false;
}

}  // namespace

bool StartNetworking(std::string& error) {
    // The static is initialised by the first call, and the language makes threads that arrive
    // meanwhile wait for it. A failure is kept as well, so later calls do not try to load again.
    static const std::string startError = LoadWinsock();
    error = startError;
    return startError.empty();
}

bool IsLoopbackAddress(const std::string& address) {
    if (address == "localhost") return true;
    in_addr parsed{};
    // The address is stored in network order, so its first byte is the first octet. No ntohl is
    // needed, and the check works before StartNetworking.
    return ParseIpv4(address, parsed) && reinterpret_cast<const unsigned char*>(&parsed)[0] == 127;
}

SocketHandle Listen(const std::string& address, int port, int& boundPort, std::string& error) {
    sockaddr_in socketAddress{};
    socketAddress.sin_family = AF_INET;
    // htons already goes through the table, so even a call with a malformed address needs
    // StartNetworking first. The cast keeps 16 bits, so port must lie in 0 to 65535.
    socketAddress.sin_port = api.htons(static_cast<u_short>(port));
    if (!ParseIpv4(address == "localhost" ? "127.0.0.1" : address, socketAddress.sin_addr)) {
        error = "not a numeric IPv4 address: " + address;
        return kInvalidSocket;
    }
    const SOCKET listener = api.socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == INVALID_SOCKET) {
        error = WinsockError("socket");
        return kInvalidSocket;
    }
    // A second server on the same port must fail rather than share it.
    const BOOL exclusive = TRUE;
    // Must be set before bind to have effect. SO_REUSEADDR means something else on Windows than on
    // POSIX: it would let another socket take a port that is in use.
    api.setsockopt(listener, SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                   reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
    int length = sizeof socketAddress;
    // getsockname comes last because it replaces socketAddress with the address actually bound,
    // including the port the system chose for 0.
    if (api.bind(listener, reinterpret_cast<sockaddr*>(&socketAddress), sizeof socketAddress) != 0 ||
        api.listen(listener, 4) != 0 ||
        api.getsockname(listener, reinterpret_cast<sockaddr*>(&socketAddress), &length) != 0) {
        // The error code is read here, before closesocket can change it.
        error = WinsockError("bind " + address);
        api.closesocket(listener);
        return kInvalidSocket;
    }
    boundPort = api.ntohs(socketAddress.sin_port);
    return static_cast<SocketHandle>(listener);
}

SocketHandle ConnectToLoopback(int port) {
    // The socket is left in blocking mode, so connect waits for the result and SendAll works on it
    // afterwards.
    const SOCKET connection = api.socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (connection == INVALID_SOCKET) return kInvalidSocket;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = api.htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = api.htonl(INADDR_LOOPBACK);
    if (api.connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        api.closesocket(connection);
        return kInvalidSocket;
    }
    return static_cast<SocketHandle>(connection);
}

SocketHandle StartConnect(const std::string& host, int port, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int resolved = api.getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (resolved != 0) {
        // On Windows getaddrinfo returns a Winsock error code, so it is passed on as it is instead
        // of asking for the last error.
        error = WinsockError("cannot resolve " + host, resolved);
        return kInvalidSocket;
    }
    // Only the first result is tried. Its family may be IPv4 or IPv6, hence the socket is created
    // from the fields of found.
    SOCKET connection = api.socket(found->ai_family, found->ai_socktype, found->ai_protocol);
    if (connection == INVALID_SOCKET) {
        error = WinsockError("socket");
    } else {
        // Has to precede connect, or the call would wait until the attempt ends.
        SetNonBlocking(static_cast<SocketHandle>(connection));
        // WSAEWOULDBLOCK is the Winsock counterpart of EINPROGRESS: the attempt has started and
        // its outcome comes later through FinishConnect.
        if (api.connect(connection, found->ai_addr, static_cast<int>(found->ai_addrlen)) != 0 &&
            api.lastError() != WSAEWOULDBLOCK) {
            error = WinsockError("connect");
            api.closesocket(connection);
            connection = INVALID_SOCKET;
        }
    }
    // Freed only now, because connect reads the address out of this list.
    api.freeaddrinfo(found);
    if (connection == INVALID_SOCKET) return kInvalidSocket;
    SetNoDelay(connection);
    return static_cast<SocketHandle>(connection);
}

bool FinishConnect(SocketHandle socket, std::string& error) {
    int failure = 0;
    int length = sizeof failure;
    // A failed query is treated like a failed attempt: its own error code takes the place of the
    // one SO_ERROR would have given.
    if (api.getsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_ERROR,
                       reinterpret_cast<char*>(&failure), &length) != 0)
        failure = api.lastError();
    if (failure == 0) return true;
    error = WinsockError("connect", failure);
    return false;
}

// A failed connection attempt shows in the exception set, not as writable.
int WaitSockets(WaitEntry* entries, std::size_t count, int timeoutMilliseconds) {
    fd_set readable, writable, failed;
    // Winsock looks only at the first fd_count handles, so setting the counts to zero empties the
    // sets; the arrays may stay uninitialised.
    readable.fd_count = writable.fd_count = failed.fd_count = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (entries[i].wantRead) Add(readable, entries[i].socket);
        if (entries[i].wantWrite) {
            Add(writable, entries[i].socket);
            Add(failed, entries[i].socket);
        }
    }
    // select fails when it is given no socket at all, so an empty wait just sleeps for the
    // timeout. The failed set needs no test, since it receives only sockets that were also offered
    // to writable. The entries' result flags are not touched on this path.
    if (readable.fd_count + writable.fd_count == 0) {
        ::Sleep(static_cast<DWORD>(timeoutMilliseconds));
        return 0;
    }
    // Splits milliseconds into seconds and microseconds: 2500 becomes 2 s and 500000 µs.
    timeval timeout{timeoutMilliseconds / 1000, (timeoutMilliseconds % 1000) * 1000};
    // select cuts each set down to the sockets that are ready, which is what Holds looks up below.
    // Winsock ignores the first argument.
    const int ready = api.select(0, &readable, &writable, &failed, &timeout);
    if (ready == SOCKET_ERROR) return -1;
    for (std::size_t i = 0; i < count; ++i) {
        entries[i].readable = entries[i].wantRead && Holds(readable, entries[i].socket);
        entries[i].writable = entries[i].wantWrite &&
                              (Holds(writable, entries[i].socket) || Holds(failed, entries[i].socket));
    }
    return ready;
}

int WaitReadable(SocketHandle socket, int timeoutMilliseconds) {
    // The result flags start false, so a timeout yields 0.
    WaitEntry entry{socket, true, false, false, false};
    const int ready = WaitSockets(&entry, 1, timeoutMilliseconds);
    return ready < 0 ? -1 : entry.readable ? 1 : 0;
}

SocketHandle AcceptClient(SocketHandle listener) {
    const SOCKET client = api.accept(static_cast<SOCKET>(listener), nullptr, nullptr);
    if (client == INVALID_SOCKET) return kInvalidSocket;
    SetNoDelay(client);
    // Done here explicitly, so that the new socket's mode does not depend on the listener's.
    SetNonBlocking(static_cast<SocketHandle>(client));
    return static_cast<SocketHandle>(client);
}

bool SetNonBlocking(SocketHandle socket) {
    u_long enabled = 1;
    // FIONBIO takes a pointer to the switch value, and nonzero turns non-blocking mode on.
    return api.ioctlsocket(static_cast<SOCKET>(socket), FIONBIO, &enabled) == 0;
}

long ReceiveSome(SocketHandle socket, char* buffer, std::size_t size) {
    // recv takes its length as an int, so a larger size is cut to 64 KiB before the cast; the
    // caller gets the rest with further calls. Pass a size above 0, because a return of 0 is read
    // as a closed connection.
    const int count = api.recv(static_cast<SOCKET>(socket), buffer,
                               static_cast<int>(size > 0x10000 ? 0x10000 : size), 0);
    if (count != SOCKET_ERROR) return count;
    return api.lastError() == WSAEWOULDBLOCK ? kWouldBlock : -1;
}

long SendSome(SocketHandle socket, const char* data, std::size_t size) {
    // Capped at 64 KiB so that the length fits an int. A count below size is therefore normal even
    // on an idle connection, and the caller has to send the remainder itself.
    const int chunk = static_cast<int>(size > 0x10000 ? 0x10000 : size);
    const int sent = api.send(static_cast<SOCKET>(socket), data, chunk, 0);
    if (sent != SOCKET_ERROR) return sent;
    return api.lastError() == WSAEWOULDBLOCK ? 0 : -1;
}

// Sends in pieces of at most 64 KiB: 70000 bytes are offered as 65536 and then 4464, if each send
// takes its whole piece. A short send only moves data on by less. The socket must block, since
// WSAEWOULDBLOCK would end the loop with false.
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

std::string PeerName(SocketHandle socket) {
    // Only IPv4 peers are named; one of another family gives "?".
    sockaddr_in address{};
    int length = sizeof address;
    if (api.getpeername(static_cast<SOCKET>(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        address.sin_family != AF_INET)
        return "?";
    // In host order the first octet is on top, so 0x7F000001 is printed as 127.0.0.1.
    const unsigned long bits = api.ntohl(address.sin_addr.s_addr);
    return std::to_string(bits >> 24) + "." + std::to_string((bits >> 16) & 255) + "." +
           std::to_string((bits >> 8) & 255) + "." + std::to_string(bits & 255) + ":" +
           std::to_string(api.ntohs(address.sin_port));
}

void ShutdownSocket(SocketHandle socket) {
    // The table is tested as well as the handle, so that clean-up code may call this even when
    // Winsock was never loaded. The handle still has to go to CloseSocket.
    if (socket != kInvalidSocket && api.shutdown != nullptr) api.shutdown(static_cast<SOCKET>(socket), SD_BOTH);
}

void CloseSocket(SocketHandle socket) {
    // Call this once per handle: Windows may give the value to a new socket after it is closed.
    if (socket != kInvalidSocket && api.closesocket != nullptr) api.closesocket(static_cast<SOCKET>(socket));
}

}  // namespace Net
}  // namespace Qel
