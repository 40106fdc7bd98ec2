// Where the client connects: the host, the port and where that port came from.
// Without a port of the user's, the port is the "ZOVIV" service's (else 9367),
// as tvbase_ConnectHost finds it; a given port is connected to directly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tvbase::cli {

struct Target {
    // "localhost" unless given: the name that reaches a server listening on this
    // machine's loopback. An empty name is the library's "local machine", whose
    // connect rules skip the loopback addresses.
    std::string host;
    std::optional<uint16_t> port;  // unset: the service's port
    std::string portSource;        // "--port", "--host", "$TVBASE_PORT", "the ZOVIV service"...
    bool portGiven = false;        // from the command line or the environment
};

// Applies the precedence --host/--port, then $TVBASE_HOST/$TVBASE_PORT. The
// arguments are the options as given (nullopt when absent).
bool resolveTarget(const std::optional<std::string>& hostOption,
                   const std::optional<std::string>& portOption, Target* target,
                   std::string* error);

// "host 127.0.0.1, port 38017 (from --port)", for messages.
std::string describeTarget(const Target& target);

}  // namespace tvbase::cli
