// Connecting to the server and closing the connection.
#pragma once

#include <cstddef>
#include <cstdint>

#include "connection/context.h"

namespace tvbase {

inline constexpr int32_t kClientLevel = 206;
inline constexpr int32_t kOldServerLevel = 126;
// An old server (one that answers the probe with a status, or a level below
// 110 at the sign-on) takes user names of at most this many characters.
inline constexpr size_t kOldServerUserNameLimit = 20;
inline constexpr uint16_t kDefaultPort = 9367;
inline constexpr const char* kServiceName = "ZOVIV";

// Levels that old servers answer the probe with under a newer number than the
// one they speak; the connect reports the level spoken.
struct LevelRename {
    int16_t answered;
    int16_t spoken;
};
inline constexpr LevelRename kRenamedLevels[] = {{140, 130}, {143, 133}, {146, 136}};

// One connection attempt; the seam for tests of address selection.
using ConnectAttempt = bool (*)(const platform::ResolvedAddress& target, ConnectionContext& context,
                                void* user);

// A bound on connecting as a whole, in platform::monotonicMilliseconds; the
// caller learns from it whether a failure was the bound running out.
struct ConnectBound {
    int64_t deadline = 0;
    bool passed = false;  // set when a wait ended because the bound was reached
};

// Port 0 for openConnection and resolveAndConnect: the "ZOVIV" service's, else
// kDefaultPort. The service is looked up after the start-up, as Winsock needs.
inline constexpr uint16_t kServicePort = 0;

// One attempt on target: a socket, then connect (bounded when bound is set).
bool tryConnect(const platform::ResolvedAddress& target, ConnectionContext& context,
                ConnectBound* bound = nullptr);

// Walks the resolver results in order of preference, trying each with attempt:
// IPv4 (but 127.0.0.1 for the local machine), then the first global, site and
// (not for the local machine) loopback IPv6 result. On success sets serverAddress
// and port and returns true.
bool connectPreferred(const platform::ResolvedList& list, bool targetIsLocal,
                      ConnectionContext& context, ConnectAttempt attempt, void* user);

// Starts Winsock, resolves hostName (empty: the local machine) and connects to
// port, every attempt within bound when one is given. true with the start-up
// kept, or false with resultCode set and the start-up released. The resolver
// itself is not bounded: it waits as long as the system's resolver does.
bool resolveAndConnect(ConnectionContext& context, uint16_t port = kServicePort,
                       ConnectBound* bound = nullptr);

// What tvbase_ConnectHost does, at any port and within an optional bound:
// resolveAndConnect, then the probe of the server's level (its send and receive
// bounded by what is left), the level normalised, and an old server's limit on
// the user name. The outputs are written as tvbase_ConnectHost writes them; the
// socket is handed back plain (no time-outs set) and is closed, with the
// start-up, by closeConnection or tvbase_DestroyConnect. context.hostName is the
// host to reach.
int32_t openConnection(ConnectionContext& context, uint16_t port, ConnectBound* bound,
                       const char* userName, int32_t* resultCode, tvbase_socket* socketOut,
                       HostConnectInfo* info);

// Closes the socket and releases one Winsock start-up (always).
bool closeConnection(ConnectionContext& context);

// The probe of tvbase_GetServerInfoWithoutAttest on a connected socket: 1 with
// the server's level as it answered, or 0 with *resultCode set.
int32_t probeLevel(platform::SocketHandle socket, int16_t* level, int32_t* resultCode);

// The level a probe answer is reported as.
int16_t normaliseLevel(int16_t level);

}  // namespace tvbase
