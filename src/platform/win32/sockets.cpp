// Win32 backend: real Winsock 2.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <cstring>
#include <new>

#include "platform/platform.h"

namespace tvbase::platform {
namespace {

std::atomic<const SocketHooks*> socketHooks{nullptr};
std::atomic<int> startupsHeld{0};

int nativeFamily(int family) {
    switch (family) {
        case kAfUnspec:
            return AF_UNSPEC;
        case kAfInet:
            return AF_INET;
        case kAfInet6:
            return AF_INET6;
        default:
            return -1;
    }
}

int coreFamily(int family) {
    switch (family) {
        case AF_INET:
            return kAfInet;
        case AF_INET6:
            return kAfInet6;
        default:
            return 1000 + family;
    }
}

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
    hints.ai_family = nativeFamily(family);
    hints.ai_socktype = socketType == kSockStream ? SOCK_STREAM : socketType;
    hints.ai_protocol = protocol == kIpprotoTcp ? IPPROTO_TCP : protocol;
    if (hints.ai_family < 0) {
        ::WSASetLastError(WSAEAFNOSUPPORT);
        return WSAEAFNOSUPPORT;
    }
    addrinfo* results = nullptr;
    if (::getaddrinfo(host, service, &hints, &results) != 0) {
        const int error = ::WSAGetLastError();
        return error != 0 ? error : WSAHOST_NOT_FOUND;
    }
    int count = 0;
    for (addrinfo* it = results; it; it = it->ai_next) ++count;
    auto* items = new (std::nothrow) ResolvedAddress[count > 0 ? count : 1];
    if (items == nullptr) {
        ::freeaddrinfo(results);
        ::WSASetLastError(WSA_NOT_ENOUGH_MEMORY);
        return WSA_NOT_ENOUGH_MEMORY;
    }
    int index = 0;
    for (addrinfo* it = results; it; it = it->ai_next, ++index) {
        ResolvedAddress& item = items[index];
        std::memset(&item, 0, sizeof item);
        item.family = coreFamily(it->ai_family);
        item.socketType = it->ai_socktype == SOCK_STREAM ? kSockStream : it->ai_socktype;
        item.protocol = it->ai_protocol == IPPROTO_TCP ? kIpprotoTcp : it->ai_protocol;
        if (it->ai_family == AF_INET && it->ai_addrlen >= sizeof(sockaddr_in)) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(it->ai_addr);
            std::memcpy(item.address, &in->sin_addr, 4);
            item.port = ntohs(in->sin_port);
        } else if (it->ai_family == AF_INET6 && it->ai_addrlen >= sizeof(sockaddr_in6)) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(it->ai_addr);
            std::memcpy(item.address, &in6->sin6_addr, 16);
            item.port = ntohs(in6->sin6_port);
            item.scopeId = in6->sin6_scope_id;
        }
    }
    ::freeaddrinfo(results);
    out->items = items;
    out->count = count;
    return 0;
}

void freeAddrInfo(ResolvedList* list) {
    if (list == nullptr) return;
    delete[] list->items;
    list->items = nullptr;
    list->count = 0;
}

SocketHandle socket(int family, int socketType, int protocol) {
    const int nf = nativeFamily(family);
    if (nf <= 0) {
        ::WSASetLastError(WSAEAFNOSUPPORT);
        return kInvalidSocket;
    }
    const SOCKET s = ::socket(nf, socketType == kSockStream ? SOCK_STREAM : socketType,
                              protocol == kIpprotoTcp ? IPPROTO_TCP : protocol);
    return s == INVALID_SOCKET ? kInvalidSocket : static_cast<SocketHandle>(s);
}

int connect(SocketHandle socket, const ResolvedAddress& target) {
    sockaddr_storage storage{};
    int length = 0;
    if (target.family == kAfInet) {
        auto* in = reinterpret_cast<sockaddr_in*>(&storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(target.port);
        std::memcpy(&in->sin_addr, target.address, 4);
        length = sizeof(sockaddr_in);
    } else if (target.family == kAfInet6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(target.port);
        std::memcpy(&in6->sin6_addr, target.address, 16);
        in6->sin6_scope_id = target.scopeId;
        length = sizeof(sockaddr_in6);
    } else {
        ::WSASetLastError(WSAEAFNOSUPPORT);
        return kSocketError;
    }
    return ::connect(static_cast<SOCKET>(socket), reinterpret_cast<sockaddr*>(&storage), length) ==
                   0
               ? 0
               : kSocketError;
}

int send(SocketHandle socket, const void* data, int length) {
    if (const SocketHooks* hooks = socketHooks.load(); hooks && hooks->send) {
        return hooks->send(hooks->user, socket, data, length);
    }
    const int sent = ::send(static_cast<SOCKET>(socket), static_cast<const char*>(data), length, 0);
    return sent == SOCKET_ERROR ? kSocketError : sent;
}

int recv(SocketHandle socket, void* buffer, int length) {
    if (const SocketHooks* hooks = socketHooks.load(); hooks && hooks->recv) {
        return hooks->recv(hooks->user, socket, buffer, length);
    }
    const int got = ::recv(static_cast<SOCKET>(socket), static_cast<char*>(buffer), length, 0);
    return got == SOCKET_ERROR ? kSocketError : got;
}

int closeSocket(SocketHandle socket) {
    return ::closesocket(static_cast<SOCKET>(socket)) == 0 ? 0 : kSocketError;
}

void setSocketHooks(const SocketHooks* hooks) {
    socketHooks.store(hooks);
}

}  // namespace tvbase::platform
