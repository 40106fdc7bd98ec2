// tvbase_ConnectHost, tvbase_DestroyConnect, tvbase_GetServerInfoWithoutAttest.
#include <cstring>

#include "connection/connect.h"
#include "connection/framing.h"
#include "connection/result_codes.h"
#include "connection/wire.h"
#include "tvbase.h"

using namespace tvbase;

namespace {
constexpr const char* kProbeUserName = "Kelvoranthus";
constexpr size_t kOldServerUserNameLimit = 20;
}  // namespace

extern "C" int32_t TVBASE_CALL tvbase_GetServerInfoWithoutAttest(tvbase_socket socket,
                                                                 int16_t* level,
                                                                 int32_t* resultCode) {
    if (level == nullptr || resultCode == nullptr) {
        if (resultCode != nullptr) *resultCode = rc::kNone;
        return 0;
    }
    ConnectionContext context{};
    context.socket = socket;
    std::memcpy(context.userName, kProbeUserName, std::strlen(kProbeUserName));
    context.protocolLevel = *level;
    ExchangeBuffer buffer;
    ResponseHead head{};
    if (!performExchange(context, buffer, CMD_SERVER_INFO, HeadLayout::legacy, nullptr, 0,
                         Response::withBody, &head)) {
        *resultCode = context.resultCode;
        return 0;
    }
    *level = static_cast<int16_t>(getU16(buffer, 0));
    return 1;
}

extern "C" int32_t TVBASE_CALL tvbase_ConnectHost(const char* hostName, const char* userName,
                                                  int32_t* resultCode, tvbase_socket* socketOut,
                                                  HostConnectInfo* info) {
    if (resultCode == nullptr || socketOut == nullptr || info == nullptr) {
        if (resultCode != nullptr) *resultCode = rc::kNullArgument;
        return 0;
    }
    ConnectionContext context{};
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
    std::memcpy(info->hostName, context.hostName, sizeof info->hostName);
    info->address = context.serverAddress;

    int16_t level = static_cast<int16_t>(kClientLevel);
    if (!tvbase_GetServerInfoWithoutAttest(context.socket, &level, resultCode)) {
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

extern "C" int32_t TVBASE_CALL tvbase_DestroyConnect(tvbase_socket socket, int32_t /*unused*/,
                                                     int32_t* resultCode) {
    ConnectionContext context{};
    context.socket = socket;
    if (!closeConnection(context)) {
        if (resultCode != nullptr) *resultCode = context.resultCode;
        return 0;
    }
    return 1;
}
