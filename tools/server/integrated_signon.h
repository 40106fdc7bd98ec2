// The part of an integrated sign-on that follows the head-only answer to
// CMD_SIGNON_INTEGRATED. The client's plug-in carries it out on the same
// connection; its messages belong to the plug-in, not to the request framing, so
// the server hands the connection to a completion object for that stretch.
//
// No completion is built in. Without one the connection simply stays not signed
// on after the answer, and the next bytes are read as ordinary requests.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "codec.h"

namespace tvbase::server {

// Bounded access to the connection for a completion.
class ConnectionStream {
  public:
    virtual ~ConnectionStream() = default;
    // Exactly count bytes; false when the peer closes, the time runs out or the
    // server stops.
    virtual bool readExact(uint8_t* buffer, size_t count, std::chrono::milliseconds limit) = 0;
    virtual bool writeAll(const uint8_t* data, size_t count) = 0;
};

struct IntegratedSignOnRequest {
    Layout layout = Layout::legacy;  // of the preparation request and its answer
    std::string headUserName;
    uint16_t protocolLevel = 0;    // as the request head carried it
    uint16_t waitTimeSeconds = 0;  // 30..3600
    bool signOnOption = false;
};

class IntegratedSignOnCompletion {
  public:
    virtual ~IntegratedSignOnCompletion() = default;
    // Carries out the completion; the signed-on user's name when it succeeded,
    // nothing when it did not. After a failure the connection is closed, since
    // the stream may be anywhere in the completion's messages.
    virtual std::optional<std::string> complete(ConnectionStream& stream,
                                                const IntegratedSignOnRequest& request) = 0;
};

}  // namespace tvbase::server
