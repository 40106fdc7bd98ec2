// tvbase_LogoutServer, tvbase_StartupMutiHostProcess and tvbase_GetWebServerInfo:
// the short exchanges that steer the server side of a connection.
#include "connection/framing.h"
#include "connection/result_codes.h"
#include "connection/server_call.h"
#include "queries/body_decoders.h"
#include "queries/list_state.h"
#include "tvbase.h"

using namespace tvbase;

extern "C" int32_t TVBASE_CALL tvbase_LogoutServer(tvbase_socket socket, const char* userName,
                                                   int16_t level, int32_t* error) {
    if (error == nullptr) return failServerCall(error, rc::kNullArgument);
    ServerCall call;
    // The zero status is the whole answer; a body the head announces is not read.
    if (!call.open(socket, level, userName, UserNameFallback::processUser) ||
        !call.exchange(CMD_LOGOUT, layoutForLevel(call.context.protocolLevel),
                       Response::headOnly)) {
        return call.fail(error);
    }
    return 1;
}

extern "C" int32_t TVBASE_CALL tvbase_StartupMutiHostProcess(tvbase_socket socket,
                                                             const char* userName, int16_t level,
                                                             int32_t* error, const char* name) {
    if (error == nullptr) return failServerCall(error, rc::kNullArgument);
    // The name is remembered first: it stands even when the call fails later.
    if (name != nullptr && !rememberName(name)) return failServerCall(error, rc::kArgumentTooLong);
    ServerCall call;
    if (!call.open(socket, level, userName, UserNameFallback::empty)) return call.fail(error);
    char remembered[kRememberedNameSize];
    copyRememberedName(remembered);
    const bool named = remembered[0] != '\0';
    if (!call.exchange(named ? CMD_START_MULTI_HOST_NAMED : CMD_START_MULTI_HOST,
                       layoutForLevel(call.context.protocolLevel), Response::headOnly,
                       named ? reinterpret_cast<const uint8_t*>(remembered) : nullptr,
                       named ? kRememberedNameSize : 0)) {
        return call.fail(error);
    }
    return 1;
}

extern "C" int32_t TVBASE_CALL tvbase_GetWebServerInfo(tvbase_socket socket, const char* userName,
                                                       int16_t level, int32_t* error,
                                                       WebServerInfo* info) {
    // error may be missing here alone: this export's callers were never promised
    // that it is written, so they may pass none.
    if (info == nullptr) return failServerCall(error, rc::kNullArgument);
    ServerCall call;
    // The extended head whatever the level; the failure's code goes to error as
    // with every other server call, so callers can tell failures apart.
    if (!call.open(socket, level, userName, UserNameFallback::processUser) ||
        !call.exchange(CMD_WEB_SERVER_INFO,
                       layoutForCommand(CMD_WEB_SERVER_INFO, call.context.protocolLevel),
                       Response::withBody)) {
        return call.fail(error);
    }
    decodeWebServerInfo(call.body(), info);
    return 1;
}
