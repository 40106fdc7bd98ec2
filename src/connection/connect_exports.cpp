// tvbase_ConnectHost, tvbase_DestroyConnect, tvbase_GetServerInfoWithoutAttest.
#include <cstring>

#include "connection/connect.h"
#include "connection/framing.h"
#include "connection/result_codes.h"
#include "connection/server_call.h"
#include "connection/wire.h"
#include "tvbase.h"

using namespace tvbase;

namespace {
constexpr const char* kProbeUserName = "Kelvoranthus";
// Counted in bytes without the terminator: 20 passes, 21 is refused.
constexpr size_t kOldServerUserNameLimit = 20;
}  // namespace

extern "C" int32_t TVBASE_CALL tvbase_GetServerInfoWithoutAttest(tvbase_socket socket,
                                                                 int16_t* level,
                                                                 int32_t* resultCode) {
    // A missing pointer is reported as 0 rather than rc::kNullArgument: that is
    // this export's published contract.
    if (level == nullptr || resultCode == nullptr) return failServerCall(resultCode, rc::kNone);
    ServerCall call;
    // The caller's level goes into the request and is overwritten only after a successful
    // exchange, so a failed probe leaves it unchanged.
    call.open(socket, *level);
    std::memcpy(call.context.userName, kProbeUserName, std::strlen(kProbeUserName));
    if (!call.exchange(CMD_SERVER_INFO, HeadLayout::legacy, Response::withBody)) {
        return call.fail(resultCode);
    }
    *level = static_cast<int16_t>(readU16(call.body(), 0));
    return 1;
}

// Connects first, then probes the level over the new socket. The socket and info are filled in
// before the probe, so after a return of 0 they may describe a connection that is already closed;
// callers may use them only after a 1.
extern "C" int32_t TVBASE_CALL tvbase_ConnectHost(const char* hostName, const char* userName,
                                                  int32_t* resultCode, tvbase_socket* socketOut,
                                                  HostConnectInfo* info) {
    if (resultCode == nullptr || socketOut == nullptr || info == nullptr) {
        if (resultCode != nullptr) *resultCode = rc::kNullArgument;
        return 0;
    }
    ConnectionContext context{};
    // A null hostName leaves the zeroed field empty, which resolveAndConnect takes as the local
    // machine.
    if (hostName != nullptr && !copyText(context.hostName, sizeof context.hostName, hostName)) {
        *resultCode = rc::kArgumentTooLong;
        return 0;
    }
    if (!resolveAndConnect(context)) {
        *resultCode = context.resultCode;
        return 0;
    }
    *socketOut = context.socket;
    std::memset(info, 0, sizeof *info);
    // Copied after resolving, so an empty request reports the local machine's own name.
    std::memcpy(info->hostName, context.hostName, sizeof info->hostName);
    info->address = context.serverAddress;

    int16_t level = static_cast<int16_t>(kClientLevel);
    if (!tvbase_GetServerInfoWithoutAttest(context.socket, &level, resultCode)) {
        // An old server can't answer the probe but is still usable: the connection stays open at
        // the fixed level 126, provided the user name is short enough.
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
        // A probe that fails with rc::kNone does not end the connection: level still holds 206,
        // and that is what gets reported below.
        if (*resultCode != rc::kNone) {
            closeConnection(context);
            return 0;
        }
    }
    // The probe returns the server's raw level; it is mapped only here, so an answer of 140 is
    // reported as 130.
    info->protocolLevel = normaliseLevel(level);
    *resultCode = rc::kNone;
    return 1;
}

extern "C" int32_t TVBASE_CALL tvbase_DestroyConnect(tvbase_socket socket, int32_t /*unused*/,
                                                     int32_t* resultCode) {
    // The level is not used; a missing result-code pointer is allowed, as a close
    // has nothing else to report.
    ServerCall call;
    call.open(socket, 0);
    // The start-up is released even when the close fails, so a repeated call would release one
    // belonging to another connection. On success resultCode is left untouched.
    if (!closeConnection(call.context)) return call.fail(resultCode);
    return 1;
}
