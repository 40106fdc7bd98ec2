// tvbase_LogoutServer, tvbase_StartupMutiHostProcess and tvbase_GetWebServerInfo:
// the short exchanges that steer the server side of a connection.
#include <cstring>

#include "connection/framing.h"
#include "connection/result_codes.h"
#include "connection/user_name.h"
#include "connection/wire.h"
#include "queries/list_state.h"
#include "tvbase.h"

using namespace tvbase;

extern "C" int32_t TVBASE_CALL tvbase_LogoutServer(tvbase_socket socket, const char* userName,
                                                   int16_t level, int32_t* error) {
    if (error == nullptr) return 0;
    ConnectionContext context{};
    context.socket = socket;
    context.protocolLevel = level;
    ExchangeBuffer buffer;
    ResponseHead head{};
    // The zero status is the whole answer; a body the head announces is not read.
    if (!fillUserName(context, userName, UserNameFallback::processUser) ||
        !performExchange(context, buffer, CMD_LOGOUT, layoutForLevel(context.protocolLevel),
                         nullptr, 0, Response::headOnly, &head)) {
        *error = context.resultCode;
        return 0;
    }
    return 1;
}

extern "C" int32_t TVBASE_CALL tvbase_StartupMutiHostProcess(tvbase_socket socket,
                                                             const char* userName, int16_t level,
                                                             int32_t* error, const char* name) {
    if (error == nullptr) return 0;
    ConnectionContext context{};
    context.socket = socket;
    context.protocolLevel = level;
    // The name is remembered first: it stands even when the call fails later.
    if (name != nullptr && !rememberName(name)) {
        *error = rc::kArgumentTooLong;
        return 0;
    }
    if (!fillUserName(context, userName, UserNameFallback::empty)) {
        *error = context.resultCode;
        return 0;
    }
    const char* remembered = listState().rememberedName;
    const bool named = remembered[0] != '\0';
    ExchangeBuffer buffer;
    ResponseHead head{};
    if (!performExchange(context, buffer, named ? CMD_START_MULTI_HOST_NAMED : CMD_START_MULTI_HOST,
                         layoutForLevel(context.protocolLevel),
                         named ? reinterpret_cast<const uint8_t*>(remembered) : nullptr,
                         named ? kRememberedNameSize : 0, Response::headOnly, &head)) {
        *error = context.resultCode;
        return 0;
    }
    return 1;
}

extern "C" int32_t TVBASE_CALL tvbase_GetWebServerInfo(tvbase_socket socket, const char* userName,
                                                       int16_t level, int32_t* error,
                                                       WebServerInfo* info) {
    if (info == nullptr) {
        if (error != nullptr) *error = rc::kNullArgument;
        return 0;
    }
    ConnectionContext context{};
    context.socket = socket;
    context.protocolLevel = level;
    ExchangeBuffer buffer;
    ResponseHead head{};
    // The extended head whatever the level; the failure's code goes to error as
    // with every other server call, so callers can tell failures apart.
    if (!fillUserName(context, userName, UserNameFallback::processUser) ||
        !performExchange(context, buffer, CMD_WEB_SERVER_INFO,
                         layoutForCommand(CMD_WEB_SERVER_INFO, context.protocolLevel), nullptr, 0,
                         Response::withBody, &head)) {
        if (error != nullptr) *error = context.resultCode;
        return 0;
    }
    info->infoByte = buffer[0];
    info->infoNumber = getU32(buffer, 1);
    return 1;
}
