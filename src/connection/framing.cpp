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

int buildRequestHeader(ConnectionContext& context, uint8_t* buffer, uint16_t command,
                       int bodyLength, HeadLayout layout) {
    const HeadOffsets& at = offsetsOf(layout);
    const size_t nameLength = strnlen(context.userName, sizeof context.userName);
    // The name and its terminator must fit the field: a longer name would run into
    // messageLength.
    if (nameLength >= static_cast<size_t>(at.userNameField)) {
        context.resultCode = rc::kUserNameTooLong;
        return 0;
    }
    std::memcpy(buffer, context.userName, nameLength);
    putU16(buffer, at.moreFollows, 0);
    putU16(buffer, at.commandOrStatus, command);
    putU16(buffer, at.protocolLevel, static_cast<uint16_t>(context.protocolLevel));
    if (layout == HeadLayout::extended) putU16(buffer, at.serverLevel, 1);
    putU16(buffer, at.messageLength, static_cast<uint16_t>(kHeadSize + bodyLength));
    return 1;
}

namespace {

int16_t signedAt(const uint8_t* head, int offset) {
    return static_cast<int16_t>(getU16(head, offset));
}

}  // namespace

int readResponseHeader(ConnectionContext& context, const uint8_t* head, HeadLayout layout,
                       uint16_t* moreFollows) {
    const HeadOffsets& at = offsetsOf(layout);
    if (const int16_t status = signedAt(head, at.commandOrStatus); status != 0) {
        mapServerStatus(context, status);
        return 0;
    }
    *moreFollows = getU16(head, at.moreFollows);
    const int count = signedAt(head, at.messageLength) - kHeadSize;
    return count != 0 ? count : 1;
}

int sendRequest(ConnectionContext& context, ExchangeBuffer& buffer, uint16_t command,
                HeadLayout layout, const uint8_t* body, int bodyLength) {
    std::memset(buffer, 0, sizeof buffer);
    if (!buildRequestHeader(context, buffer, command, bodyLength, layout)) return 0;
    if (bodyLength > 0) std::memcpy(buffer + kHeadSize, body, static_cast<size_t>(bodyLength));
    return sendAll(context, buffer, kHeadSize + bodyLength);
}

int receiveResponseHead(ConnectionContext& context, ExchangeBuffer& buffer, HeadLayout layout,
                        ResponseHead* head) {
    // Only the head's bytes are read from here; a body is received (and the rest
    // of the buffer zeroed) by receiveBody.
    std::memset(buffer, 0, kHeadSize);
    if (!receiveAll(context, buffer, kHeadSize)) return 0;
    uint16_t moreFollows = 0;
    const int count = readResponseHeader(context, buffer, layout, &moreFollows);
    if (count == 0) return 0;
    // A length below the head's own 256 bytes (or above 32767, which reads as
    // negative) cannot be right; no receive of a negative size is ever made.
    if (count < 0) {
        context.resultCode = rc::kBadMessageLength;
        return 0;
    }
    const HeadOffsets& at = offsetsOf(layout);
    head->bodyLength = signedAt(buffer, at.messageLength) - kHeadSize;
    head->moreFollows = moreFollows;
    head->serverLevel = signedAt(buffer, at.serverLevel);
    return 1;
}

int receiveBody(ConnectionContext& context, ExchangeBuffer& buffer, int length) {
    if (length < 0) {
        context.resultCode = rc::kBadMessageLength;
        return 0;
    }
    if (length > kExchangeBufferSize) {
        context.resultCode = rc::kBodyTooLong;
        return 0;
    }
    // The body overwrites its own bytes; beyond it the buffer reads as zero.
    std::memset(buffer + length, 0, static_cast<size_t>(kExchangeBufferSize - length));
    return receiveAll(context, buffer, length);
}

int performExchange(ConnectionContext& context, ExchangeBuffer& buffer, uint16_t command,
                    HeadLayout layout, const uint8_t* body, int bodyLength, Response response,
                    ResponseHead* head) {
    if (!sendRequest(context, buffer, command, layout, body, bodyLength)) return 0;
    if (!receiveResponseHead(context, buffer, layout, head)) return 0;
    if (response == Response::headOnly) return 1;
    // A head of exactly 256 bytes carries no body; waiting for one would hang on a
    // byte the server never sends.
    if (head->bodyLength == 0) {
        context.resultCode = rc::kMissingBody;
        return 0;
    }
    return receiveBody(context, buffer, head->bodyLength);
}

}  // namespace tvbase
