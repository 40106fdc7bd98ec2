/*
 * Carries one server call: open fills the context, exchange passes it with the shared buffer and
 * head to performExchange, and body then views the bytes those two describe.
 */
#include "connection/server_call.h"

#include "connection/user_name.h"

namespace tvbase {

void ServerCall::open(platform::SocketHandle socket, int16_t level) {
    context.socket = socket;
    context.protocolLevel = level;
}

bool ServerCall::open(platform::SocketHandle socket, int16_t level, const char* userName,
                      UserNameFallback fallback) {
    open(socket, level);
    return fillUserName(context, userName, fallback, processUserNameSource());
}

bool ServerCall::exchange(uint16_t command, HeadLayout layout, Response response,
                          const uint8_t* body, int bodyLength) {
    return performExchange(context, buffer, command, layout, body, bodyLength, response, &head);
}

std::span<const uint8_t> ServerCall::body() const {
    // A head announcing more than kExchangeBufferSize is cut to that size, and a length of zero or
    // less gives an empty span.
    const int length =
        head.bodyLength < kExchangeBufferSize ? head.bodyLength : kExchangeBufferSize;
    return {buffer, static_cast<size_t>(length > 0 ? length : 0)};
}

}  // namespace tvbase
