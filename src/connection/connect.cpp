/*
 * Resolves a host name, tries its addresses until one connects, and later closes that connection.
 * resolveAndConnect hands the resolver list to connectPreferred, which calls tryConnect for each
 * address through a function pointer. The socket, address, port and result code travel in the
 * ConnectionContext. A successful connect keeps one Winsock start-up open, which closeConnection
 * must release.
 */
#include "connection/connect.h"

#include <cstdio>
#include <cstring>

#include "connection/address_select.h"
#include "connection/result_codes.h"

namespace tvbase {

bool tryConnect(const platform::ResolvedAddress& target, ConnectionContext& context) {
    context.socket = platform::socket(target.family, target.socketType, target.protocol);
    if (context.socket == platform::kInvalidSocket) {
        recordSocketFailure(context, call::kSocket, platform::wsaGetLastError());
        return false;
    }
    if (platform::connect(context.socket, target) != 0) {
        // The error is read before the socket is closed, since closing can replace the last error.
        recordSocketFailure(context, call::kConnect, platform::wsaGetLastError());
        if (platform::closeSocket(context.socket) != 0) {
            recordSocketFailure(context, call::kClosesocket, platform::wsaGetLastError());
        }
        return false;
    }
    return true;
}

namespace {

constexpr uint8_t kIPv4Loopback[4] = {127, 0, 0, 1};

bool realAttempt(const platform::ResolvedAddress& target, ConnectionContext& context, void*) {
    return tryConnect(target, context);
}

}  // namespace

bool connectPreferred(const platform::ResolvedList& list, bool targetIsLocal,
                      ConnectionContext& context, ConnectAttempt attempt, void* user) {
    bool haveIPv6 = false;
    for (int i = 0; i < list.count; ++i) {
        const platform::ResolvedAddress& item = list.items[i];
        if (item.family == platform::kAfInet6) {
            // IPv6 is only noted here, so an IPv4 result later in the list is still tried before
            // it.
            haveIPv6 = true;
        } else if (item.family == platform::kAfInet) {
            if (targetIsLocal && std::memcmp(item.address, kIPv4Loopback, 4) == 0) continue;
            if (attempt(item, context, user)) {
                storeIPv4Address(item.address, &context.serverAddress);
                context.port = item.port;
                return true;
            }
        }
    }
    if (!haveIPv6) return false;
    // Each class offers only its first result: if the first global address refuses, a second
    // global one is not tried. The classes don't overlap, so no entry is attempted twice.
    const platform::ResolvedAddress* candidates[3] = {
        findGlobalAddress(list), findSiteAddress(list),
        targetIsLocal ? nullptr : findLoopbackAddress(list)};
    for (const platform::ResolvedAddress* candidate : candidates) {
        if (candidate != nullptr && attempt(*candidate, context, user)) {
            storeIPv6Address(candidate->address, &context.serverAddress);
            context.port = candidate->port;
            return true;
        }
    }
    return false;
}

bool resolveAndConnect(ConnectionContext& context) {
    // A failed start-up must not be matched by a cleanup, hence the direct return.
    if (const int error = platform::wsaStartup(0x0202); error != 0) {
        recordSocketFailure(context, call::kStartup, error);
        return false;
    }
    std::memset(&context.serverAddress, 0, sizeof context.serverAddress);
    bool connected = false;
    char localName[129] = {};
    // Passing 128 of the 129 zeroed bytes keeps the last one as a terminator.
    if (platform::getHostName(localName, 128) != 0) {
        context.resultCode = rc::kHostNotFound;
    } else {
        if (context.hostName[0] == '\0') {
            std::memcpy(context.hostName, localName, std::strlen(localName) + 1);
        }
        const bool targetIsLocal = platform::compareNoCase(context.hostName, localName) == 0;
        uint16_t port = kDefaultPort;
        if (!platform::getServicePort(kServiceName, &port)) port = kDefaultPort;
        context.port = port;
        char portText[8];
        std::snprintf(portText, sizeof portText, "%u", static_cast<unsigned>(port));
        platform::ResolvedList results;
        // The seam returns the resolver's error as WSAGetLastError has it; it is
        // never 0 for a failure, which the last error alone does not promise.
        if (const int error =
                platform::getAddrInfo(context.hostName, portText, platform::kAfUnspec,
                                      platform::kSockStream, platform::kIpprotoTcp, &results);
            error != 0) {
            recordSocketFailure(context, call::kGetaddrinfo, error);
        } else {
            connected =
                connectPreferred(results, targetIsLocal, context, realAttempt, nullptr) != 0;
            // The list can go on success too, because the chosen address and port have already
            // been copied into the context.
            platform::freeAddrInfo(&results);
            if (connected) return true;
            // Covers the case where no attempt ran, such as a local machine that resolves only to
            // 127.0.0.1.
            if (context.resultCode == rc::kNone) context.resultCode = rc::kTimedOut;
        }
    }
    // Every failure after the start-up ends here; success has returned above with the start-up
    // still held.
    platform::wsaCleanup();
    return false;
}

bool closeConnection(ConnectionContext& context) {
    // The close error is read before wsaCleanup, and both paths clean up exactly once.
    if (platform::closeSocket(context.socket) != 0) {
        recordSocketFailure(context, call::kClosesocket, platform::wsaGetLastError());
        platform::wsaCleanup();
        return false;
    }
    platform::wsaCleanup();
    return true;
}

// The three listed levels drop by 10, and others are capped at the client's: 143 gives 133, 210
// gives 206, 141 stays 141.
int16_t normaliseLevel(int16_t level) {
    switch (level) {
        case 140:
            return 130;
        case 143:
            return 133;
        case 146:
            return 136;
        default:
            return level > kClientLevel ? static_cast<int16_t>(kClientLevel) : level;
    }
}

}  // namespace tvbase
