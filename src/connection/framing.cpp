#include "connection/framing.h"

#include <cstring>

#include "connection/result_codes.h"
#include "connection/transport.h"
#include "connection/wire.h"

namespace tvbase {

namespace {

constexpr HeadOffsets kLegacy{kLegacyUserNameField, 24, 26, 28, 30, 32};
constexpr HeadOffsets kExtended{kExtendedUserNameField, 68, 70, 72, 74, 76};

}  // namespace

const HeadOffsets& offsetsOf(HeadLayout layout) {
    return layout == HeadLayout::extended ? kExtended : kLegacy;
}

const char* commandName(uint16_t command) {
    switch (command) {
#define TVBASE_COMMAND_CASE(name, code) \
    case name:                          \
        return #name;
        TVBASE_COMMANDS(TVBASE_COMMAND_CASE)
#undef TVBASE_COMMAND_CASE
    }
    return nullptr;
}

HeadLayout layoutForLevel(int32_t protocolLevel) {
    return static_cast<uint32_t>(protocolLevel) >= static_cast<uint32_t>(kExtendedLevel)
               ? HeadLayout::extended
               : HeadLayout::legacy;
}

HeadLayout layoutForCommand(uint16_t command, int32_t protocolLevel) {
    if (command == CMD_SERVER_INFO) return HeadLayout::legacy;
    if (command == CMD_WEB_SERVER_INFO) return HeadLayout::extended;
    return layoutForLevel(protocolLevel);
}

bool buildRequestHeader(ConnectionContext& context, uint8_t* buffer, uint16_t command,
                        int bodyLength, HeadLayout layout) {
    const HeadOffsets& at = offsetsOf(layout);
    const size_t nameLength = strnlen(context.userName, sizeof context.userName);
    // The name and its terminator must fit the field: a longer name would run into
    // messageLength.
    if (nameLength >= static_cast<size_t>(at.userNameField)) {
        context.resultCode = rc::kUserNameTooLong;
        return false;
    }
    std::memcpy(buffer, context.userName, nameLength);
    putU16(buffer, at.moreFollows, 0);
    putU16(buffer, at.commandOrStatus, command);
    putU16(buffer, at.protocolLevel, static_cast<uint16_t>(context.protocolLevel));
    if (layout == HeadLayout::extended) putU16(buffer, at.serverLevel, 1);
    putU16(buffer, at.messageLength, static_cast<uint16_t>(kHeadSize + bodyLength));
    return true;
}

namespace {

int16_t signedAt(const uint8_t* head, int offset) {
    return static_cast<int16_t>(getU16(head, offset));
}

}  // namespace

bool readResponseHeader(ConnectionContext& context, const uint8_t* head, HeadLayout layout,
                        ResponseHead* out) {
    const HeadOffsets& at = offsetsOf(layout);
    if (const int16_t status = signedAt(head, at.commandOrStatus); status != 0) {
        mapServerStatus(context, status);
        return false;
    }
    out->bodyLength = signedAt(head, at.messageLength) - kHeadSize;
    out->moreFollows = getU16(head, at.moreFollows);
    out->serverLevel = signedAt(head, at.serverLevel);
    return true;
}

bool sendRequest(ConnectionContext& context, ExchangeBuffer& buffer, uint16_t command,
                 HeadLayout layout, const uint8_t* body, int bodyLength) {
    std::memset(buffer, 0, sizeof buffer);
    if (!buildRequestHeader(context, buffer, command, bodyLength, layout)) return false;
    if (bodyLength > 0) std::memcpy(buffer + kHeadSize, body, static_cast<size_t>(bodyLength));
    return sendAll(context, buffer, kHeadSize + bodyLength);
}

bool receiveResponseHead(ConnectionContext& context, ExchangeBuffer& buffer, HeadLayout layout,
                         ResponseHead* head) {
    // Only the head's bytes are read from here; a body is received (and the rest
    // of the buffer zeroed) by receiveBody.
    std::memset(buffer, 0, kHeadSize);
    if (!receiveAll(context, buffer, kHeadSize)) return false;
    ResponseHead read{};
    if (!readResponseHeader(context, buffer, layout, &read)) return false;
    // A length below the head's own 256 bytes (or above 32767, which reads as
    // negative) cannot be right; no receive of a negative size is ever made.
    if (read.bodyLength < 0) {
        context.resultCode = rc::kBadMessageLength;
        return false;
    }
    *head = read;
    return true;
}

bool receiveBody(ConnectionContext& context, ExchangeBuffer& buffer, int length) {
    if (length < 0) {
        context.resultCode = rc::kBadMessageLength;
        return false;
    }
    if (length > kExchangeBufferSize) {
        context.resultCode = rc::kBodyTooLong;
        return false;
    }
    // The body overwrites its own bytes; beyond it the buffer reads as zero.
    std::memset(buffer + length, 0, static_cast<size_t>(kExchangeBufferSize - length));
    return receiveAll(context, buffer, length);
}

bool performExchange(ConnectionContext& context, ExchangeBuffer& buffer, uint16_t command,
                     HeadLayout layout, const uint8_t* body, int bodyLength, Response response,
                     ResponseHead* head) {
    if (!sendRequest(context, buffer, command, layout, body, bodyLength)) return false;
    if (!receiveResponseHead(context, buffer, layout, head)) return false;
    if (response == Response::headOnly) return true;
    // A head of exactly 256 bytes carries no body; waiting for one would hang on a
    // byte the server never sends.
    if (head->bodyLength == 0) {
        context.resultCode = rc::kMissingBody;
        return false;
    }
    return receiveBody(context, buffer, head->bodyLength);
}

}  // namespace tvbase
