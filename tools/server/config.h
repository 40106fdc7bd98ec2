// What a reference server says about itself: levels, users, the environment, the
// two lists and the web-server information, read from a JSON file.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tvbase::server {

struct UserAccount {
    std::string name;          // at most 32 characters (the extended answer's name field)
    std::string password;      // as configured; never logged
    std::string passwordHash;  // or a salted hash in crypt's format, in place of password
    std::string extraName;     // sent back in the sign-on answer when the request names none
    uint8_t attribute = 0;     // the answer's signOnAttribute
    bool integrated = false;   // may sign on through the test plug-in's exchange
};

struct EnvironmentConfig {
    uint8_t firstByte = 0;
    uint16_t number = 0;
    uint8_t flagBits = 0;
    std::array<uint32_t, 10> values{};
    uint8_t lastByte = 0;
    uint16_t lastNumber = 0;
};

struct HostInfoConfig {
    std::string text1, text2, text3;  // at most 131 characters each
    uint32_t value1 = 0, value2 = 0;
    std::array<uint8_t, 4> ipv4{};   // network order
    std::array<uint8_t, 16> ipv6{};  // network order; sent in the long layout only
    uint8_t stateBits = 0;
    std::array<uint32_t, 10> values{};
    std::array<uint8_t, 16> block1{}, block2{}, block3{};  // long layout only
    std::string group;  // what CMD_HOST_INFO_NAMED selects by; empty: in no group
};

struct WebServerConfig {
    uint8_t infoByte = 0;
    uint32_t infoNumber = 0;
};

// Faults a tester can switch on to see how a client copes: refusals, slow
// answers, dropped connections and answers that break the framing.
struct FaultConfig {
    std::map<uint16_t, uint16_t> statusOverrides;  // command code -> status of a head-only refusal
    unsigned answerDelayMilliseconds = 0;          // before every answer
    unsigned closeAfterAnswers = 0;                // 0: never
    enum class Malformed { none, messageLengthBelowHead, bodyOverLimit, endlessList, cutHead };
    Malformed malformed = Malformed::none;
    uint16_t malformedCommand = 0;  // whose answers are malformed
};

struct ServerConfig {
    uint16_t protocolLevel = 206;   // the probe's answer
    uint16_t probeStatus = 0;       // non-zero: refuse the probe with it (5: an old server)
    uint16_t signOnLevel = 206;     // serverLevel of the sign-on answers
    bool requireSignOn = true;      // queries and control commands only after a sign-on
    std::string wrappingKeyPhrase;  // $TVBASE_WRAPPING_KEY_PHRASE wins over the file
    std::vector<UserAccount> users;
    EnvironmentConfig environment;
    WebServerConfig webServer;
    std::vector<std::string> hostDefinitions;  // at most 127 characters each
    std::vector<HostInfoConfig> hostInfo;
    unsigned idleTimeoutSeconds = 120;  // also: longest time an answer may make no progress
    // A new connection's first whole request must arrive within this time.
    unsigned firstRequestTimeoutSeconds = 5;
    unsigned maxConnections = 1024;
    unsigned maxConnectionsPerAddress = 64;
    // After a refused password sign-on the next attempt on that connection or
    // for that name waits this long, doubling with each further failure up to
    // the maximum; after maxSignOnFailures refusals the connection is closed.
    unsigned signOnFailureDelayMilliseconds = 250;
    unsigned signOnFailureDelayMaxMilliseconds = 8000;
    unsigned maxSignOnFailures = 3;
    // The wait before attempts from an address with failures, over every name,
    // doubles up to this instead (never less than the maximum above): one
    // address trying many names is spraying, and slows down further.
    unsigned signOnAddressDelayMaxMilliseconds = 60000;
    // Over the whole server, failures beyond a burst of signOnFailureBurst
    // hold attempts from addresses with failures of their own to this rate.
    unsigned signOnFailuresPerSecond = 4;
    unsigned signOnFailureBurst = 8;
    // Threads that check passwords beside the loop; 0: one for each processor
    // the server may run on, less the loop's own, and at least one.
    unsigned signOnCheckThreads = 0;
    // A connection not signed on within signOnGraceSeconds of opening is
    // closed. Under pressure (its address at its limit, or the connections not
    // yet signed on past unauthenticatedStart) one that has waited
    // signOnGracePressureSeconds since its last answer gives way to a new one.
    unsigned signOnGraceSeconds = 120;
    unsigned signOnGracePressureSeconds = 2;
    // Addresses many users come through (consoles): no address penalty, no
    // per-address limit, no per-address sign-on wait; each name's wait holds.
    // Kept in the form the server prints peers in, IPv4 ones also as mapped
    // IPv6.
    std::vector<std::string> trustedRelayAddresses;
    // Accepting pauses this long when the process runs out of descriptors.
    unsigned acceptPauseMilliseconds = 500;
    // Connections not yet signed on: from unauthenticatedStart on, a new one
    // is dropped at once with a chance that starts at unauthenticatedDropPercent
    // and grows to 100 % at maxUnauthenticated; the rest of maxConnections is
    // kept for signed-on connections. Both counts are capped at maxConnections.
    unsigned unauthenticatedStart = 512;
    unsigned unauthenticatedDropPercent = 30;
    unsigned maxUnauthenticated = 896;
    // An address whose connection ends without one complete request earns
    // penaltyNoRequestSeconds of penalty, never more than penaltyMaxSeconds in
    // all; once its penalty exceeds penaltyMinSeconds, its new connections are
    // refused until the penalty runs out.
    unsigned penaltyNoRequestSeconds = 1;
    unsigned penaltyMinSeconds = 15;
    unsigned penaltyMaxSeconds = 600;
    // Threads that carry out integrated sign-on completions; more wait their turn.
    unsigned integratedSignOnThreads = 8;
    FaultConfig faults;
    // Not read from the file: made when the configuration is put to use.
    // What a password refusal for an unknown name, or for a user with a plain
    // password, is checked against (see standInHash).
    std::string standInHash;
};

// What a configuration file's owner should hear about before it is served:
// secrets others can read, no users. Empty when all is well. shippedData is
// the directory of the data the tools ship with (the package's, which the
// package manager owns): a file in it is not the operator's to chmod, and the
// advice is to serve a copy of it instead.
std::vector<std::string> configWarnings(const std::string& path, const ServerConfig& config,
                                        const std::string& shippedData = {});
// True when address is a loopback address (127.0.0.0/8, ::1).
bool isLoopbackAddress(const std::string& address);

// The largest configuration file read: well above the largest real one (the
// longest lists of the widest records come to about 32 MiB).
inline constexpr size_t kMaxConfigFileBytes = 64u << 20;

// Parses and checks a configuration; throws std::runtime_error naming the field,
// or for text that is no JSON its line and column, never the text itself.
ServerConfig parseConfig(const std::string& jsonText);
// Reads a regular file (a symlink to one is followed) of at most
// kMaxConfigFileBytes, opened without blocking, so a FIFO or device in its
// place is refused rather than waited on. Refuses a file that users other than
// its owner may write, or owned by another user than root or the server's, or
// in a directory someone else could change: each directory up to the root must
// be owned by root or the server's user and writable by no one else (sticky
// directories such as /tmp excepted, where others cannot replace the file).
// Whoever can change the file can add a user or replace a password.
ServerConfig loadConfigFile(const std::string& path);
// Fills in what is made when a configuration is put to use (standInHash).
void prepareForServing(ServerConfig& config);
// Replaces the key phrase with $TVBASE_WRAPPING_KEY_PHRASE when that is set.
void applyEnvironmentOverrides(ServerConfig& config);
// True when the phrase is 13 characters of "./0-9A-Za-z".
bool isValidKeyPhrase(const std::string& phrase);

}  // namespace tvbase::server
