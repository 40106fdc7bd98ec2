// The fixed 256-byte message heads and the standard request/response exchange.
//
// Request head, legacy layout (levels up to 129) | extended layout (130 and up):
//   offset  0  userName, NUL-terminated      24 bytes | 68 bytes
//   then       messageLength (256 + body)     u16 BE   @24 | @68
//              moreFollows 0                  u16 BE   @26 | @70
//              commandCode                    u16 BE   @28 | @72
//              protocolLevel (low 16 bits)    u16 BE   @30 | @74
//              serverLevel (0 | 1)            u16 BE   @32 | @76
//   the rest zero.
// A response head has the same layout; its status sits where a request has its
// commandCode, and serverLevel carries the server's level.
#pragma once

#include <cstdint>

#include "connection/context.h"

namespace tvbase {

inline constexpr int kHeadSize = 256;
inline constexpr int kExchangeBufferSize = 4096;
inline constexpr int kLegacyUserNameField = 24;
inline constexpr int kExtendedUserNameField = 68;

enum class HeadLayout { legacy, extended };

// Command codes, each beside the name a trace shows for it.
#define TVBASE_COMMANDS(X)            \
    X(CMD_SIGNON_INTEGRATED, 1)       \
    X(CMD_SIGNON_PASSWORD, 2)         \
    X(CMD_HOST_INFO, 11)              \
    X(CMD_ENVIRONMENT, 12)            \
    X(CMD_START_MULTI_HOST, 13)       \
    X(CMD_HOST_DEFINITIONS, 14)       \
    X(CMD_HOST_INFO_NAMED, 15)        \
    X(CMD_START_MULTI_HOST_NAMED, 16) \
    X(CMD_WEB_SERVER_INFO, 17)        \
    X(CMD_SERVER_INFO, 18)            \
    X(CMD_LOGOUT, 99)

#define TVBASE_COMMAND_CODE(name, code) name = code,
enum : uint16_t { TVBASE_COMMANDS(TVBASE_COMMAND_CODE) };
#undef TVBASE_COMMAND_CODE

// "CMD_LOGOUT" for CMD_LOGOUT; null for a code the protocol does not define.
const char* commandName(uint16_t command);

// The two level thresholds. Each is compared with the level read as unsigned
// 32-bit, so that a negative level lies above both: from kExtendedLevel the heads
// (and the sign-on answers) take the extended layout, from kLongRecordLevel the
// host information list sends long records. The one signed reading is the
// password sign-on's choice of its request layout (signon.cpp).
inline constexpr int32_t kExtendedLevel = 130;
inline constexpr int32_t kLongRecordLevel = 150;

// Whether the host information list comes in long records at this level.
inline bool sendsLongRecords(int32_t protocolLevel) {
    return static_cast<uint32_t>(protocolLevel) >= static_cast<uint32_t>(kLongRecordLevel);
}

// The extended layout from kExtendedLevel up, the level read as unsigned.
HeadLayout layoutForLevel(int32_t protocolLevel);
// The layout of a command: fixed for CMD_SERVER_INFO and CMD_WEB_SERVER_INFO,
// else by the level.
HeadLayout layoutForCommand(uint16_t command, int32_t protocolLevel);

using ExchangeBuffer = uint8_t[kExchangeBufferSize];

// Where the head fields lie in each layout, from the start of the head.
struct HeadOffsets {
    int userNameField;
    int messageLength;
    int moreFollows;
    int commandOrStatus;
    int protocolLevel;
    int serverLevel;
};
const HeadOffsets& offsetsOf(HeadLayout layout);

// Writes the head fields into the zero-filled buffer. false with
// rc::kUserNameTooLong when the context's user name does not fit the layout's field.
bool buildRequestHeader(ConnectionContext& context, uint8_t* buffer, uint16_t command,
                        int bodyLength, HeadLayout layout);

// What a response head says, read by readResponseHeader.
struct ResponseHead {
    int bodyLength;  // exact: 0 for an empty body, negative for a length below 256
    uint16_t moreFollows;
    int16_t serverLevel;
};

// false when the head carries a non-zero status (resultCode set, *out not
// written); otherwise *out holds what the head says.
bool readResponseHeader(ConnectionContext& context, const uint8_t* head, HeadLayout layout,
                        ResponseHead* out);

// Zero-fills the buffer, builds the head, puts the body (if any) at offset 256
// and sends it all.
bool sendRequest(ConnectionContext& context, ExchangeBuffer& buffer, uint16_t command,
                 HeadLayout layout, const uint8_t* body, int bodyLength);

// Receives and reads one response head into the zero-filled buffer. Fails with
// the mapped status, or with rc::kBadMessageLength for a length below 256.
bool receiveResponseHead(ConnectionContext& context, ExchangeBuffer& buffer, HeadLayout layout,
                         ResponseHead* head);

// Receives a body of length bytes into the zero-filled buffer. Fails with
// rc::kBodyTooLong, without reading, when it would not fit.
bool receiveBody(ConnectionContext& context, ExchangeBuffer& buffer, int length);

enum class Response { headOnly, withBody };

// The standard exchange: request, response head, and (withBody) the one body,
// which then lies at the start of the buffer, zero beyond its length. A head
// announcing no body fails withBody with rc::kMissingBody.
bool performExchange(ConnectionContext& context, ExchangeBuffer& buffer, uint16_t command,
                     HeadLayout layout, const uint8_t* body, int bodyLength, Response response,
                     ResponseHead* head);

}  // namespace tvbase
