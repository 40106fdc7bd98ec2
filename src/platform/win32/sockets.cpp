// Win32 backend: real Winsock 2.
#include "platform/sockets.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <cstring>
#include <new>

#include "platform/socket_address.h"
#include "platform/socket_observer.h"

namespace tvbase::platform {
namespace {

// Holds the pointer only, so the hooks must stay alive while installed and until calls already
// using them return.
std::atomic<const SocketHooks*> socketHooks{nullptr};
std::atomic<int> startupsHeld{0};

}  // namespace

// Winsock counts start-ups itself, and each successful one needs its own cleanup; startupsHeld
// mirrors that count. WSAStartup returns its error directly, so it is passed on rather than read
// from the last error.
int wsaStartup(uint16_t version) {
    WSADATA data;
    const int result = ::WSAStartup(version, &data);
    if (result == 0) startupsHeld.fetch_add(1);
    return result;
}

int wsaCleanup() {
    if (::WSACleanup() != 0) return kSocketError;
    startupsHeld.fetch_sub(1);
    return 0;
}

int wsaStartupsHeld() {
    return startupsHeld.load();
}
int wsaGetLastError() {
    return ::WSAGetLastError();
}
void wsaSetLastError(int error) {
    ::WSASetLastError(error);
}

int getHostName(char* buffer, int length) {
    return ::gethostname(buffer, length) == 0 ? 0 : kSocketError;
}

bool getServicePort(const char* name, uint16_t* portHostOrder) {
    if (name == nullptr || portHostOrder == nullptr) return false;
    const servent* entry = ::getservbyname(name, nullptr);
    if (entry == nullptr) return false;
    *portHostOrder = ntohs(static_cast<u_short>(entry->s_port));
    return true;
}

int getAddrInfo(const char* host, const char* service, int family, int socketType, int protocol,
                ResolvedList* out) {
    if (const SocketHooks* hooks = socketHooks.load(); hooks && hooks->resolve)
        return hooks->resolve(hooks->user, host, service, out);
    addrinfo hints{};
    hints.ai_family = detail::nativeFamily(family);
    hints.ai_socktype = detail::nativeSocketType(socketType);
    hints.ai_protocol = detail::nativeProtocol(protocol);
    if (hints.ai_family < 0) {
        ::WSASetLastError(WSAEAFNOSUPPORT);
        return WSAEAFNOSUPPORT;
    }
    addrinfo* results = nullptr;
    if (::getaddrinfo(host, service, &hints, &results) != 0) {
        const int error = ::WSAGetLastError();
        return error != 0 ? error : WSAHOST_NOT_FOUND;
    }
    const bool translated = detail::translateResults(results, out);
    ::freeaddrinfo(results);
    if (!translated) {
        ::WSASetLastError(WSA_NOT_ENOUGH_MEMORY);
        return WSA_NOT_ENOUGH_MEMORY;
    }
    return 0;
}

SocketHandle socket(int family, int socketType, int protocol) {
    const int nf = detail::nativeFamily(family);
    // Zero is AF_UNSPEC, which is fine as a lookup hint but does not name a family for a new
    // socket, so it is refused along with the -1 for unknown families.
    if (nf <= 0) {
        ::WSASetLastError(WSAEAFNOSUPPORT);
        return kInvalidSocket;
    }
    const SOCKET s =
        ::socket(nf, detail::nativeSocketType(socketType), detail::nativeProtocol(protocol));
    return s == INVALID_SOCKET ? kInvalidSocket : static_cast<SocketHandle>(s);
}

int connect(SocketHandle socket, const ResolvedAddress& target) {
    if (const SocketHooks* hooks = socketHooks.load(); hooks && hooks->connect)
        return hooks->connect(hooks->user, socket, target);
    sockaddr_storage storage;
    const int length = detail::socketAddressOf(target, &storage);
    if (length == 0) {
        ::WSASetLastError(WSAEAFNOSUPPORT);
        return kSocketError;
    }
    return ::connect(static_cast<SOCKET>(socket), reinterpret_cast<sockaddr*>(&storage), length) ==
                   0
               ? 0
               : kSocketError;
}

int connectWithin(SocketHandle socket, const ResolvedAddress& target, int64_t milliseconds) {
    if (const SocketHooks* hooks = socketHooks.load(); hooks && hooks->connect)
        return hooks->connect(hooks->user, socket, target);
    sockaddr_storage storage;
    const int length = detail::socketAddressOf(target, &storage);
    if (length == 0) {
        ::WSASetLastError(WSAEAFNOSUPPORT);
        return kSocketError;
    }
    if (milliseconds <= 0) {
        ::WSASetLastError(WSAETIMEDOUT);
        return kSocketError;
    }
    const auto s = static_cast<SOCKET>(socket);
    u_long nonBlocking = 1;
    if (::ioctlsocket(s, FIONBIO, &nonBlocking) != 0) return kSocketError;
    int error = 0;
    if (::connect(s, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
        error = ::WSAGetLastError();
        if (error == WSAEWOULDBLOCK) {
            // A failed handshake is reported in the exception set, a finished one
            // in the write set.
            fd_set writable, failed;
            FD_ZERO(&writable);
            FD_ZERO(&failed);
            FD_SET(s, &writable);
            FD_SET(s, &failed);
            timeval limit{};
            limit.tv_sec = static_cast<long>(milliseconds / 1000);
            limit.tv_usec = static_cast<long>(milliseconds % 1000 * 1000);
            const int ready = ::select(0, nullptr, &writable, &failed, &limit);
            if (ready == 0) {
                error = WSAETIMEDOUT;
            } else if (ready == SOCKET_ERROR) {
                error = ::WSAGetLastError();
            } else if (FD_ISSET(s, &failed)) {
                int size = sizeof error;
                if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) !=
                        0 ||
                    error == 0)
                    error = ::WSAGetLastError() != 0 ? ::WSAGetLastError() : WSAECONNREFUSED;
            } else {
                error = 0;
            }
        }
    }
    u_long blocking = 0;
    if (::ioctlsocket(s, FIONBIO, &blocking) != 0 && error == 0) error = ::WSAGetLastError();
    if (error == 0) return 0;
    ::WSASetLastError(error);
    return kSocketError;
}

int setSocketTimeouts(SocketHandle socket, int64_t milliseconds) {
    const DWORD limit = milliseconds > 0 ? static_cast<DWORD>(milliseconds) : 0;
    const auto s = static_cast<SOCKET>(socket);
    if (::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit),
                     sizeof limit) != 0 ||
        ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&limit),
                     sizeof limit) != 0)
        return kSocketError;
    return 0;
}

// May move fewer bytes than asked: if 100 of 400 go out, 100 is returned and observed. A hook
// replaces the Winsock call, but its result is reported to the observer just the same.
int send(SocketHandle socket, const void* data, int length) {
    int sent;
    // The pointer is loaded once, so the test and the call see the same hooks even if
    // setSocketHooks runs between them.
    if (const SocketHooks* hooks = socketHooks.load(); hooks && hooks->send) {
        sent = hooks->send(hooks->user, socket, data, length);
    } else {
        sent = ::send(static_cast<SOCKET>(socket), static_cast<const char*>(data), length, 0);
        if (sent == SOCKET_ERROR) sent = kSocketError;
    }
    observeSocketCall(true, socket, data, sent);
    return sent;
}

int recv(SocketHandle socket, void* buffer, int length) {
    int got;
    if (const SocketHooks* hooks = socketHooks.load(); hooks && hooks->recv) {
        got = hooks->recv(hooks->user, socket, buffer, length);
    } else {
        got = ::recv(static_cast<SOCKET>(socket), static_cast<char*>(buffer), length, 0);
        if (got == SOCKET_ERROR) got = kSocketError;
    }
    // Reports the got bytes now in buffer, not its full length; an orderly close (0) or an error
    // is not reported.
    observeSocketCall(false, socket, buffer, got);
    return got;
}

int closeSocket(SocketHandle socket) {
    return ::closesocket(static_cast<SOCKET>(socket)) == 0 ? 0 : kSocketError;
}

void setSocketHooks(const SocketHooks* hooks) {
    socketHooks.store(hooks);
}

}  // namespace tvbase::platform
