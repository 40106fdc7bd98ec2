/*
 * Turns the partial transfers of a stream socket into whole messages: both loops move through the
 * caller's memory by the count each call returns and leave at the first failure they cannot retry,
 * with the cause in the context.
 */
#include "connection/transport.h"

#include "connection/result_codes.h"
#include "platform/winsock_numbers.h"

namespace tvbase {

bool sendAll(ConnectionContext& context, const void* data, int length) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    int sent = 0;
    while (sent < length) {
        // With length 10 and a first count of 4, the next call offers the 6 bytes from offset 4.
        const int count = platform::send(context.socket, bytes + sent, length - sent);
        if (count == platform::kSocketError) {
            const int error = platform::wsaGetLastError();
            // Out of buffer space is passing: the stack drains and the send goes
            // through, so it is retried at once.
            if (error == wsa::kWsaeNoBufs) continue;
            recordSocketFailure(context, call::kSend, error);
            return false;
        }
        // Zero would leave sent unchanged and the loop without an end, so it counts as a failure.
        if (count == 0) {
            recordSocketFailure(context, call::kSend, rc::kNothingSent);
            return false;
        }
        sent += count;
    }
    return true;
}

bool receiveAll(ConnectionContext& context, void* buffer, int length) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    int received = 0;
    while (received < length) {
        const int count = platform::recv(context.socket, bytes + received, length - received);
        // A close by the peer sets no socket error, so it gets a code of its own, even after part
        // of the message has arrived.
        if (count == 0) {
            recordSocketFailure(context, call::kRecv, rc::kPeerClosed);
            return false;
        }
        if (count == platform::kSocketError) {
            recordSocketFailure(context, call::kRecv, platform::wsaGetLastError());
            return false;
        }
        received += count;
    }
    return true;
}

}  // namespace tvbase
