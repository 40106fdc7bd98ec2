// Win32 backend: real Winsock 2.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <cstring>
#include <new>

#include "platform/sockets.h"
#include "platform/socket_address.h"
#include "platform/socket_observer.h"

namespace tvbase::platform {
namespace {

std::atomic<const SocketHooks*> socketHooks{nullptr};
std::atomic<int> startupsHeld{0};

}  // namespace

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
    if (nf <= 0) {
        ::WSASetLastError(WSAEAFNOSUPPORT);
        return kInvalidSocket;
    }
    const SOCKET s =
        ::socket(nf, detail::nativeSocketType(socketType), detail::nativeProtocol(protocol));
    return s == INVALID_SOCKET ? kInvalidSocket : static_cast<SocketHandle>(s);
}

int connect(SocketHandle socket, const ResolvedAddress& target) {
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

int send(SocketHandle socket, const void* data, int length) {
    int sent;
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
