// The way into every export that talks to the server on the caller's socket: a
// zero-filled context with the socket, the level (sign-extended) and the user
// name, the exchange buffer and head of the call, and the one failure path.
//
//   if (error == nullptr || record == nullptr)
//       return failServerCall(error, rc::kNullArgument);
//   ServerCall call;
//   if (!call.open(socket, level, userName, UserNameFallback::processUser) ||
//       !call.exchange(CMD_..., layoutForLevel(level), Response::withBody))
//       return call.fail(error);
//   ... decode call.body() ...
#pragma once

#include <cstdint>
#include <span>

#include "connection/context.h"
#include "connection/framing.h"
#include "connection/user_name.h"

namespace tvbase {

// Writes code to the caller's result-code pointer when there is one and returns
// 0, the failure an export reports.
inline int32_t failServerCall(int32_t* resultCode, int32_t code) {
    if (resultCode != nullptr) *resultCode = code;
    return 0;
}

struct ServerCall {
    ConnectionContext context{};
    ExchangeBuffer buffer;
    ResponseHead head{};

    // Fills the context from the export's arguments. false, with
    // rc::kUserNameTooLong in the context, when the caller's name does not fit;
    // a null name takes the fallback (the process user's name comes through
    // processUserNameSource()).
    bool open(platform::SocketHandle socket, int16_t level, const char* userName,
              UserNameFallback fallback);
    // The socket and level only, for the calls whose name is fixed or unused.
    void open(platform::SocketHandle socket, int16_t level);

    // One request and its response (performExchange) on the context's socket.
    bool exchange(uint16_t command, HeadLayout layout, Response response,
                  const uint8_t* body = nullptr, int bodyLength = 0);

    // The body of the response, as long as its head announced.
    std::span<const uint8_t> body() const;

    // The context's code to the caller's pointer (when given); returns 0.
    int32_t fail(int32_t* resultCode) const {
        return failServerCall(resultCode, context.resultCode);
    }
};

}  // namespace tvbase
