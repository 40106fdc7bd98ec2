// Connecting to the server and closing the connection.
#pragma once

#include "connection/context.h"

namespace tvbase {

inline constexpr int32_t kClientLevel = 206;
inline constexpr int32_t kOldServerLevel = 126;
inline constexpr uint16_t kDefaultPort = 9367;
inline constexpr const char* kServiceName = "ZOVIV";

// One connection attempt; the seam for tests of address selection.
using ConnectAttempt = bool (*)(const platform::ResolvedAddress& target, ConnectionContext& context,
                                void* user);

bool tryConnect(const platform::ResolvedAddress& target, ConnectionContext& context);

// Walks the resolver results in order of preference, trying each with attempt:
// IPv4 (but 127.0.0.1 for the local machine), then the first global, site and
// (not for the local machine) loopback IPv6 result. On success sets serverAddress
// and port and returns true.
bool connectPreferred(const platform::ResolvedList& list, bool targetIsLocal,
                      ConnectionContext& context, ConnectAttempt attempt, void* user);

// Starts Winsock, resolves hostName and connects. true with the start-up kept, or
// false with resultCode set and the start-up released.
bool resolveAndConnect(ConnectionContext& context);

// Closes the socket and releases one Winsock start-up (always).
bool closeConnection(ConnectionContext& context);

// The level a probe answer is reported as.
int16_t normaliseLevel(int16_t level);

}  // namespace tvbase
