// tvbase_EnvServer: the server's environment record, one CMD_ENVIRONMENT
// exchange (the body: queries/body_decoders.h).
#include "connection/framing.h"
#include "connection/result_codes.h"
#include "connection/server_call.h"
#include "queries/body_decoders.h"
#include "tvbase.h"

using namespace tvbase;

extern "C" int32_t TVBASE_CALL tvbase_EnvServer(tvbase_socket socket, const char* userName,
                                                int16_t level, int32_t* error,
                                                EnvironmentRecord* record) {
    if (error == nullptr || record == nullptr) return failServerCall(error, rc::kNullArgument);
    ServerCall call;
    // moreFollows is not looked at: exactly one response answers this request.
    if (!call.open(socket, level, userName, UserNameFallback::processUser) ||
        !call.exchange(CMD_ENVIRONMENT, layoutForLevel(call.context.protocolLevel),
                       Response::withBody)) {
        return call.fail(error);
    }
    decodeEnvironment(call.body(), record);
    return 1;
}
