// Every result code the library writes to a caller. Numbers never change once
// published; the README's table says what each means.
#pragma once

#include <cstdint>

namespace tvbase::rc {

inline constexpr int32_t kNone = 0;

// Server statuses 1..99 that the library knows come back as 3000 + status.
inline constexpr int32_t kServerStatusBase = 3000;
inline constexpr int32_t kOldServer = 3005;      // status 5: no CMD_SERVER_INFO
inline constexpr int32_t kSignOnRefused = 3011;  // status 11, or a name/password limit

// Socket failures (mapped Winsock numbers).
inline constexpr int32_t kNotSocket = 1101;
inline constexpr int32_t kTimedOut = 1105;  // also: no address could be connected
inline constexpr int32_t kConnectionRefused = 1106;
inline constexpr int32_t kConnectionReset = 1122;
inline constexpr int32_t kHostNotFound = 1123;  // also: local machine name unreadable
inline constexpr int32_t kNothingSent = 1124;   // send accepted no bytes
inline constexpr int32_t kPeerClosed = 1125;    // recv saw the end of the stream
inline constexpr int32_t kNotInitialised = 1126;
inline constexpr int32_t kStartupInvalid = 1130;

inline constexpr int32_t kNoMemory = 1202;

inline constexpr int32_t kOldServerLongUserName = -18;
inline constexpr int32_t kPluginMissing = -5;
inline constexpr int32_t kEditionUnreadable = -1;

// Codes of this library for situations the protocol leaves open.
inline constexpr int32_t kBadMessageLength = -31;  // response head's length below 256
inline constexpr int32_t kBodyTooLong = -32;       // body beyond the 4096-byte buffer
inline constexpr int32_t kUserNameTooLong = -33;   // user name does not fit the head
inline constexpr int32_t kTooManyRecords = -34;    // list beyond 32767 records
inline constexpr int32_t kArgumentTooLong = -35;   // other text does not fit its field
inline constexpr int32_t kMissingBody = -36;       // no body where the answer needs one
inline constexpr int32_t kNullArgument = -37;      // a required pointer is missing

}  // namespace tvbase::rc
