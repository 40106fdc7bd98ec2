#include "connection/connect.h"

#include <cstdio>
#include <cstring>

#include "connection/address_select.h"
#include "connection/result_codes.h"
#include "connection/server_call.h"
#include "connection/wire.h"

namespace tvbase {

bool tryConnect(const platform::ResolvedAddress& target, ConnectionContext& context,
                ConnectBound* bound) {
    context.socket = platform::socket(target.family, target.socketType, target.protocol);
    if (context.socket == platform::kInvalidSocket) {
        recordSocketFailure(context, call::kSocket, platform::wsaGetLastError());
        return false;
    }
    const int status = bound == nullptr ? platform::connect(context.socket, target)
                                        : platform::connectWithin(
                                              context.socket, target,
                                              bound->deadline - platform::monotonicMilliseconds());
    if (status != 0) {
        const int error = platform::wsaGetLastError();
        if (bound != nullptr && error == wsa::kWsaeTimedOut) bound->passed = true;
        recordSocketFailure(context, call::kConnect, error);
        if (platform::closeSocket(context.socket) != 0) {
            recordSocketFailure(context, call::kClosesocket, platform::wsaGetLastError());
        }
        return false;
    }
    return true;
}

namespace {

constexpr uint8_t kIPv4Loopback[4] = {127, 0, 0, 1};

bool realAttempt(const platform::ResolvedAddress& target, ConnectionContext& context, void* bound) {
    return tryConnect(target, context, static_cast<ConnectBound*>(bound));
}

constexpr const char* kProbeUserName = "Kelvoranthus";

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

bool resolveAndConnect(ConnectionContext& context, uint16_t port, ConnectBound* bound) {
    if (const int error = platform::wsaStartup(0x0202); error != 0) {
        recordSocketFailure(context, call::kStartup, error);
        return false;
    }
    std::memset(&context.serverAddress, 0, sizeof context.serverAddress);
    bool connected = false;
    char localName[129] = {};
    if (platform::getHostName(localName, 128) != 0) {
        context.resultCode = rc::kHostNotFound;
    } else {
        if (context.hostName[0] == '\0') {
            std::memcpy(context.hostName, localName, std::strlen(localName) + 1);
        }
        const bool targetIsLocal = platform::compareNoCase(context.hostName, localName) == 0;
        if (port == kServicePort && !platform::getServicePort(kServiceName, &port))
            port = kDefaultPort;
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
            connected = connectPreferred(results, targetIsLocal, context, realAttempt, bound) != 0;
            platform::freeAddrInfo(&results);
            if (connected) return true;
            if (context.resultCode == rc::kNone) context.resultCode = rc::kTimedOut;
        }
    }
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

int16_t normaliseLevel(int16_t level) {
    for (const LevelRename& rename : kRenamedLevels)
        if (level == rename.answered) return rename.spoken;
    return level > kClientLevel ? static_cast<int16_t>(kClientLevel) : level;
}

int32_t probeLevel(platform::SocketHandle socket, int16_t* level, int32_t* resultCode) {
    ServerCall call;
    call.open(socket, *level);
    std::memcpy(call.context.userName, kProbeUserName, std::strlen(kProbeUserName));
    if (!call.exchange(CMD_SERVER_INFO, HeadLayout::legacy, Response::withBody)) {
        return call.fail(resultCode);
    }
    *level = static_cast<int16_t>(readU16(call.body(), 0));
    return 1;
}

namespace {

// The probe within what is left of the bound: its send and receive wait no
// longer, and the socket is handed back with no limits of its own.
int32_t probeWithin(ConnectionContext& context, ConnectBound* bound, int16_t* level,
                    int32_t* resultCode) {
    if (bound == nullptr) return probeLevel(context.socket, level, resultCode);
    const int64_t left = bound->deadline - platform::monotonicMilliseconds();
    if (left <= 0) {
        bound->passed = true;
        *resultCode = rc::kTimedOut;
        return 0;
    }
    platform::setSocketTimeouts(context.socket, left);
    const int32_t probed = probeLevel(context.socket, level, resultCode);
    if (!probed && *resultCode == rc::kTimedOut) bound->passed = true;
    platform::setSocketTimeouts(context.socket, 0);
    return probed;
}

}  // namespace

int32_t openConnection(ConnectionContext& context, uint16_t port, ConnectBound* bound,
                       const char* userName, int32_t* resultCode, tvbase_socket* socketOut,
                       HostConnectInfo* info) {
    if (!resolveAndConnect(context, port, bound)) {
        *resultCode = context.resultCode;
        return 0;
    }
    *socketOut = context.socket;
    std::memset(info, 0, sizeof *info);
    std::memcpy(info->hostName, context.hostName, sizeof info->hostName);
    info->address = context.serverAddress;

    int16_t level = static_cast<int16_t>(kClientLevel);
    if (!probeWithin(context, bound, &level, resultCode)) {
        // A server too old for the probe answers it with a status of its own; it
        // is taken to speak its old level, and takes only short user names.
        if (*resultCode == rc::kOldServer) {
            const size_t nameLength = userName != nullptr ? std::strlen(userName) : 0;
            if (nameLength > kOldServerUserNameLimit) {
                *resultCode = rc::kOldServerLongUserName;
                closeConnection(context);
                return 0;
            }
            *resultCode = rc::kNone;
            info->protocolLevel = static_cast<int16_t>(kOldServerLevel);
            return 1;
        }
        if (*resultCode != rc::kNone) {
            closeConnection(context);
            return 0;
        }
    }
    info->protocolLevel = normaliseLevel(level);
    *resultCode = rc::kNone;
    return 1;
}

}  // namespace tvbase
