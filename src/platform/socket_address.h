// What both backends do alike with the BSD socket structures, which Winsock and
// POSIX name the same: family numbers, resolver results as plain data, and
// socket addresses built from them. Included by a backend after its own socket
// headers; never by the core.
#pragma once

#include <cstring>
#include <new>

#include "platform/sockets.h"

namespace tvbase::platform::detail {

inline int nativeFamily(int family) {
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

inline int coreFamily(int family) {
    switch (family) {
        case AF_INET:
            return kAfInet;
        case AF_INET6:
            return kAfInet6;
        default:
            return 1000 + family;  // a family the core does not use
    }
}

inline int nativeSocketType(int type) {
    return type == kSockStream ? SOCK_STREAM : type;
}
inline int nativeProtocol(int protocol) {
    return protocol == kIpprotoTcp ? IPPROTO_TCP : protocol;
}

// The resolver's list as plain data; false when memory for it cannot be had.
// freeAddrInfo (socket_address.cpp) releases it.
inline bool translateResults(const addrinfo* results, ResolvedList* out) {
    int count = 0;
    for (const addrinfo* it = results; it; it = it->ai_next) ++count;
    auto* items = new (std::nothrow) ResolvedAddress[count > 0 ? count : 1];
    if (items == nullptr) return false;
    int index = 0;
    for (const addrinfo* it = results; it; it = it->ai_next, ++index) {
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
    out->items = items;
    out->count = count;
    return true;
}

// The socket address of a resolver result; its length, or 0 for a family other
// than IPv4 and IPv6.
inline int socketAddressOf(const ResolvedAddress& target, sockaddr_storage* storage) {
    std::memset(storage, 0, sizeof *storage);
    if (target.family == kAfInet) {
        auto* in = reinterpret_cast<sockaddr_in*>(storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(target.port);
        std::memcpy(&in->sin_addr, target.address, 4);
        return sizeof(sockaddr_in);
    }
    if (target.family == kAfInet6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(target.port);
        std::memcpy(&in6->sin6_addr, target.address, 16);
        in6->sin6_scope_id = target.scopeId;
        return sizeof(sockaddr_in6);
    }
    return 0;
}

}  // namespace tvbase::platform::detail
