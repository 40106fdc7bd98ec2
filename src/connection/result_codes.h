// Every result code the library writes to a caller, in one table. Numbers never
// change once published.
//
// The table is the one place for each code's number, name and meaning, and for
// the Winsock number or server status it is mapped from. Everything else reads
// it: mapSocketError and mapServerStatus (context.cpp), the named constants
// below, the words and families the tools show (describeResultCode and
// resultCodeFamily, through the tools' door), the README's table (a test compares the two) and
// `tvbase-result-codes`, which prints it as JSON for the bindings.
//
// Interface (stable):
//   kResultCodes                    the table, in the README's order
//   findResultCode(code)            the row of a code, or nullptr
//   codeForSocketError(call, error) what mapSocketError records
//   codeForServerStatus(status)     what mapServerStatus records
//   describeResultCode(code)        one line for people, for any code
//   resultCodeFamily(code)          where a failure comes from
//   rc::k...                        the codes by name, taken from the table
//
// Codes outside the table reach callers too, by rule rather than by row: a
// server status the table does not list stands as itself (read as signed
// 16-bit), so does a Winsock number without a row, and a failing integrated
// sign-on plug-in's result r arrives as r - 2.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/winsock_numbers.h"

namespace tvbase {

struct ResultCodeRow {
    int32_t code;
    std::string_view name;     // the constant's name in rc::, e.g. "kConnectionReset"
    std::string_view meaning;  // one line for people, as the client prints it
    // The Winsock numbers (or the transport's pseudo-numbers 1124 and 1125) that
    // map to this code; 0 ends the list.
    std::array<int, 3> winsock{};
    // Non-empty: the Winsock numbers map here only while failedCall is this label.
    std::string_view onlyForCall{};
    // The server status that maps to this code (3000 + status); 0 for none.
    int status = 0;
};

namespace rc {
// Server statuses the library knows come back as 3000 + status.
inline constexpr int32_t kServerStatusBase = 3000;
}  // namespace rc

inline constexpr ResultCodeRow kResultCodes[] = {
    {.code = 0, .name = "kNone", .meaning = "no failure"},
    // Socket failures.
    {.code = 1101,
     .name = "kNotSocket",
     .meaning = "not a socket (the connection is closed or was never open)",
     .winsock = {wsa::kWsaeNotSock}},
    {.code = 1102,
     .name = "kAddressNotAvailable",
     .meaning = "address not available",
     .winsock = {wsa::kWsaeAddrNotAvail}},
    {.code = 1103,
     .name = "kAddressFamilyNotSupported",
     .meaning = "address family not supported",
     .winsock = {wsa::kWsaeAfNoSupport}},
    {.code = 1104,
     .name = "kAlreadyConnected",
     .meaning = "already connected",
     .winsock = {wsa::kWsaeIsConn}},
    {.code = 1105,
     .name = "kTimedOut",
     .meaning = "timed out, or no address of the host could be connected",
     .winsock = {wsa::kWsaeTimedOut}},
    {.code = 1106,
     .name = "kConnectionRefused",
     .meaning = "connection refused: no server listens there",
     .winsock = {wsa::kWsaeConnRefused}},
    {.code = 1107,
     .name = "kNetworkUnreachable",
     .meaning = "network unreachable",
     .winsock = {wsa::kWsaeNetUnreach}},
    {.code = 1108,
     .name = "kAddressInUse",
     .meaning = "address in use",
     .winsock = {wsa::kWsaeAddrInUse}},
    {.code = 1109,
     .name = "kBlockingCallInProgress",
     .meaning = "a blocking call is in progress",
     .winsock = {wsa::kWsaeInProgress}},
    {.code = 1110,
     .name = "kAlreadyInProgress",
     .meaning = "operation already in progress",
     .winsock = {wsa::kWsaeAlready}},
    {.code = 1111,
     .name = "kProtocolNotSupported",
     .meaning = "protocol not supported",
     .winsock = {wsa::kWsaeProtoNoSupport}},
    {.code = 1112,
     .name = "kTooManySockets",
     .meaning = "too many open sockets",
     .winsock = {wsa::kWsaeMFile}},
    {.code = 1113,
     .name = "kNoBufferSpace",
     .meaning = "out of buffer space or memory in the network stack",
     .winsock = {wsa::kWsaNotEnoughMemory, wsa::kWsaeNoBufs}},
    {.code = 1114,
     .name = "kNetworkDown",
     .meaning = "network is down",
     .winsock = {wsa::kWsaeNetDown}},
    {.code = 1115,
     .name = "kMessageTooLong",
     .meaning = "message too long",
     .winsock = {wsa::kWsaeMsgSize}},
    {.code = 1117,
     .name = "kInterrupted",
     .meaning = "call interrupted",
     .winsock = {wsa::kWsaeIntr}},
    {.code = 1118,
     .name = "kNotConnected",
     .meaning = "not connected",
     .winsock = {wsa::kWsaeNotConn}},
    {.code = 1119,
     .name = "kBadProtocolOption",
     .meaning = "bad protocol option",
     .winsock = {wsa::kWsaeNoProtoOpt}},
    {.code = 1122,
     .name = "kConnectionReset",
     .meaning = "connection reset or aborted by the peer",
     .winsock = {wsa::kWsaeConnAborted, wsa::kWsaeConnReset}},
    {.code = 1123,
     .name = "kHostNotFound",
     .meaning = "host not found, or the local machine's name cannot be read",
     .winsock = {wsa::kWsaHostNotFound, wsa::kWsaTryAgain}},
    // The transport's two pseudo-numbers stand for themselves.
    {.code = 1124,
     .name = "kNothingSent",
     .meaning = "the connection accepted no bytes",
     .winsock = {1124}},
    {.code = 1125,
     .name = "kPeerClosed",
     .meaning = "the server closed the connection",
     .winsock = {1125}},
    {.code = 1126,
     .name = "kNotInitialised",
     .meaning = "Windows Sockets not started",
     .winsock = {wsa::kWsaNotInitialised}},
    {.code = 1127,
     .name = "kShutDown",
     .meaning = "connection shut down",
     .winsock = {wsa::kWsaeShutdown}},
    {.code = 1128,
     .name = "kNetworkNotReady",
     .meaning = "network subsystem not ready",
     .winsock = {wsa::kWsaSysNotReady}},
    {.code = 1129,
     .name = "kVersionNotSupported",
     .meaning = "Windows Sockets version not supported",
     .winsock = {wsa::kWsaVerNotSupported}},
    // WSAEINVAL means a bad start-up request only from the start-up; from any
    // other call the number stands as it is.
    {.code = 1130,
     .name = "kStartupInvalid",
     .meaning = "invalid Windows Sockets start-up request",
     .winsock = {wsa::kWsaeInval},
     .onlyForCall = "startup"},
    {.code = 1134,
     .name = "kHostUnreachable",
     .meaning = "host unreachable, or no address data for the name",
     .winsock = {wsa::kWsaeHostUnreach, wsa::kWsaNoRecovery, wsa::kWsaNoData}},
    {.code = 1202, .name = "kNoMemory", .meaning = "out of memory for the list"},
    // Server statuses.
    {.code = 3001,
     .name = "kServerStatus1",
     .meaning = "the server refused the request (status 1)",
     .status = 1},
    {.code = 3002,
     .name = "kServerStatus2",
     .meaning = "the server refused the request (status 2)",
     .status = 2},
    {.code = 3003,
     .name = "kServerStatus3",
     .meaning = "the server refused the request (status 3)",
     .status = 3},
    {.code = 3004,
     .name = "kServerStatus4",
     .meaning = "the server refused the request (status 4)",
     .status = 4},
    {.code = 3005,
     .name = "kOldServer",
     .meaning = "the server is too old to report its level",
     .status = 5},
    {.code = 3010,
     .name = "kServerStatus10",
     .meaning = "the server refused the request (status 10)",
     .status = 10},
    {.code = 3011,
     .name = "kSignOnRefused",
     .meaning = "sign-on refused (wrong user or password, a name or password beyond an old "
                "server's limits, or no key phrase to wrap the password with)",
     .status = 11},
    {.code = 3012,
     .name = "kServerStatus12",
     .meaning = "the server refused the request (status 12)",
     .status = 12},
    {.code = 3013,
     .name = "kServerStatus13",
     .meaning = "the server refused the request (status 13)",
     .status = 13},
    {.code = 3014,
     .name = "kServerStatus14",
     .meaning = "the server refused the request (status 14)",
     .status = 14},
    {.code = 3015,
     .name = "kServerStatus15",
     .meaning = "the server refused the request (status 15)",
     .status = 15},
    {.code = 3016,
     .name = "kServerStatus16",
     .meaning = "the server refused the request (status 16)",
     .status = 16},
    {.code = 3017,
     .name = "kServerStatus17",
     .meaning = "the server refused the request (status 17)",
     .status = 17},
    {.code = 3020,
     .name = "kServerStatus20",
     .meaning = "the server refused the request (status 20)",
     .status = 20},
    {.code = 3091,
     .name = "kServerStatus91",
     .meaning = "the server refused the request (status 91)",
     .status = 91},
    {.code = 3092,
     .name = "kServerStatus92",
     .meaning = "the server refused the request (status 92)",
     .status = 92},
    {.code = 3093,
     .name = "kServerStatus93",
     .meaning = "the server refused the request (status 93)",
     .status = 93},
    {.code = 3098,
     .name = "kServerStatus98",
     .meaning = "the server refused the request (status 98)",
     .status = 98},
    {.code = 3099,
     .name = "kServerStatus99",
     .meaning = "the server refused the request (status 99)",
     .status = 99},
    // The library's own.
    {.code = -1,
     .name = "kEditionUnreadable",
     .meaning = "the client edition cannot be read, or the server refused with status -1"},
    {.code = -5,
     .name = "kPluginMissing",
     .meaning = "the integrated sign-on plug-in (tvsspi) or its entry point is missing"},
    {.code = -18,
     .name = "kOldServerLongUserName",
     .meaning = "an old server (status 5 to the probe) and a user name longer than 20 "
                "characters"},
    // Situations the protocol leaves open.
    {.code = -31,
     .name = "kBadMessageLength",
     .meaning = "the server's answer has an impossible length (a head's length below 256 or "
                "above 32767)"},
    {.code = -32,
     .name = "kBodyTooLong",
     .meaning = "the server's answer is longer than the client accepts (a body beyond the "
                "4096-byte exchange buffer)"},
    {.code = -33,
     .name = "kUserNameTooLong",
     .meaning = "the user name is too long for the request (the head takes 23 characters "
                "legacy, 67 extended; the sign-on body 20 legacy, 64 extended)"},
    {.code = -34, .name = "kTooManyRecords", .meaning = "the server's list exceeds 32767 records"},
    {.code = -35,
     .name = "kArgumentTooLong",
     .meaning = "a text argument is too long for its field (a host name over 131, an extra "
                "name over 64, a list or start-up name over 127 characters)"},
    {.code = -36,
     .name = "kMissingBody",
     .meaning = "the server's answer has no body where one is needed"},
    {.code = -37, .name = "kNullArgument", .meaning = "a required argument is missing"},
};

// The code of the row called name; a name the table lacks does not compile.
consteval int32_t resultCodeNamed(std::string_view name) {
    for (const ResultCodeRow& row : kResultCodes)
        if (row.name == name) return row.code;
    throw "no result code of that name";
}

// The row of code, or nullptr when the table has none (a bare status or Winsock
// number, a plug-in result).
const ResultCodeRow* findResultCode(int32_t code);

// What mapSocketError records for error while failedCall holds call.
int32_t codeForSocketError(std::string_view call, int error);
// What mapServerStatus records for a non-zero status.
int32_t codeForServerStatus(int16_t status);

// One line for people: the table's meaning, or the rule a code outside the
// table follows (a resolver answer, a bare Winsock number, a plug-in result, a
// server status).
std::string describeResultCode(int32_t code);

// Where a failure comes from, the one classification every tool reads.
enum class ResultCodeFamily {
    none,     // 0
    socket,   // a row for a socket or stream failure (1101-1199)
    winsock,  // a Windows Sockets number without a row (10000-11999)
    library,  // a check of the library's own (a bad argument, no memory, ...)
    server,   // a status the server answered with (rows with a status, -1, bare statuses)
    plugin,   // a failing integrated sign-on plug-in's result r, as r - 2
};
ResultCodeFamily resultCodeFamily(int32_t code);

// A resolver answer that means the name has no address (as opposed to a
// resolver that could not be asked).
bool resolverFoundNothing(int32_t code);

namespace rc {

inline constexpr int32_t kNone = resultCodeNamed("kNone");
inline constexpr int32_t kNotSocket = resultCodeNamed("kNotSocket");
inline constexpr int32_t kTimedOut = resultCodeNamed("kTimedOut");
inline constexpr int32_t kConnectionRefused = resultCodeNamed("kConnectionRefused");
inline constexpr int32_t kConnectionReset = resultCodeNamed("kConnectionReset");
inline constexpr int32_t kHostNotFound = resultCodeNamed("kHostNotFound");
inline constexpr int32_t kNothingSent = resultCodeNamed("kNothingSent");
inline constexpr int32_t kPeerClosed = resultCodeNamed("kPeerClosed");
inline constexpr int32_t kNotInitialised = resultCodeNamed("kNotInitialised");
inline constexpr int32_t kStartupInvalid = resultCodeNamed("kStartupInvalid");
inline constexpr int32_t kNoMemory = resultCodeNamed("kNoMemory");
inline constexpr int32_t kOldServer = resultCodeNamed("kOldServer");
inline constexpr int32_t kSignOnRefused = resultCodeNamed("kSignOnRefused");
inline constexpr int32_t kEditionUnreadable = resultCodeNamed("kEditionUnreadable");
inline constexpr int32_t kPluginMissing = resultCodeNamed("kPluginMissing");
inline constexpr int32_t kOldServerLongUserName = resultCodeNamed("kOldServerLongUserName");
inline constexpr int32_t kBadMessageLength = resultCodeNamed("kBadMessageLength");
inline constexpr int32_t kBodyTooLong = resultCodeNamed("kBodyTooLong");
inline constexpr int32_t kUserNameTooLong = resultCodeNamed("kUserNameTooLong");
inline constexpr int32_t kTooManyRecords = resultCodeNamed("kTooManyRecords");
inline constexpr int32_t kArgumentTooLong = resultCodeNamed("kArgumentTooLong");
inline constexpr int32_t kMissingBody = resultCodeNamed("kMissingBody");
inline constexpr int32_t kNullArgument = resultCodeNamed("kNullArgument");

}  // namespace rc

}  // namespace tvbase
