// tvbase_ConnectHost, tvbase_DestroyConnect, tvbase_GetServerInfoWithoutAttest.
#include <cstring>

#include "connection/connect.h"
#include "connection/result_codes.h"
#include "connection/server_call.h"
#include "tvbase.h"

using namespace tvbase;

extern "C" int32_t TVBASE_CALL tvbase_GetServerInfoWithoutAttest(tvbase_socket socket,
                                                                 int16_t* level,
                                                                 int32_t* resultCode) {
    // A missing pointer is reported as 0 rather than rc::kNullArgument: that is
    // this export's published contract.
    if (level == nullptr || resultCode == nullptr) return failServerCall(resultCode, rc::kNone);
    return probeLevel(socket, level, resultCode);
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
    // The service's port, and no bound: the export waits as long as the system does.
    return openConnection(context, kServicePort, nullptr, userName, resultCode, socketOut, info);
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
