// The server's side of the message heads, written straight from the byte tables
// (never through the library's own routines), so that a layout error in the
// library cannot cancel out in a test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tvbase::test {

using Bytes = std::vector<uint8_t>;

enum class Layout { legacy, extended };

// Offsets of the head fields. Legacy: name 0..23, length 24, more 26, command or
// status 28, level 30, server level 32. Extended: name 0..67, then 68, 70, 72, 74, 76.
struct HeadOffsets {
    size_t nameField, messageLength, moreFollows, commandOrStatus, protocolLevel, serverLevel;
};
inline constexpr HeadOffsets kLegacyHead{24, 24, 26, 28, 30, 32};
inline constexpr HeadOffsets kExtendedHead{68, 68, 70, 72, 74, 76};
inline const HeadOffsets& headOffsets(Layout layout) {
    return layout == Layout::extended ? kExtendedHead : kLegacyHead;
}

inline void put16(Bytes& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}
inline void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
inline uint16_t get16(const Bytes& b, size_t at) {
    return static_cast<uint16_t>(b.at(at) << 8 | b.at(at + 1));
}
inline uint32_t get32(const Bytes& b, size_t at) {
    return static_cast<uint32_t>(b.at(at)) << 24 | static_cast<uint32_t>(b.at(at + 1)) << 16 |
           static_cast<uint32_t>(b.at(at + 2)) << 8 | b.at(at + 3);
}

// A 256-byte response head.
inline Bytes responseHead(Layout layout, uint16_t messageLength, uint16_t moreFollows = 0,
                          uint16_t status = 0, uint16_t serverLevel = 0) {
    Bytes head(256, 0);
    const HeadOffsets& at = headOffsets(layout);
    put16(head, at.messageLength, messageLength);
    put16(head, at.moreFollows, moreFollows);
    put16(head, at.commandOrStatus, status);
    put16(head, at.serverLevel, serverLevel);
    return head;
}

// A head followed by its body, messageLength = 256 + body size.
inline Bytes response(Layout layout, const Bytes& body, uint16_t moreFollows = 0,
                      uint16_t serverLevel = 0) {
    Bytes message =
        responseHead(layout, static_cast<uint16_t>(256 + body.size()), moreFollows, 0, serverLevel);
    message.reserve(message.size() + body.size());
    for (uint8_t byte : body) message.push_back(byte);  // (insert trips a GCC 12 false warning)
    return message;
}

// What a recorded request head says, read from the byte table of its layout.
struct RequestView {
    std::string userName;  // up to the first NUL within the name field
    uint16_t messageLength, moreFollows, commandCode, protocolLevel, serverLevel;
    Bytes body;  // bytes after the head
};

inline RequestView readRequest(const Bytes& raw, Layout layout) {
    const HeadOffsets& at = headOffsets(layout);
    RequestView view{};
    for (size_t i = 0; i < at.nameField && raw.at(i) != 0; ++i) view.userName += char(raw[i]);
    view.messageLength = get16(raw, at.messageLength);
    view.moreFollows = get16(raw, at.moreFollows);
    view.commandCode = get16(raw, at.commandOrStatus);
    view.protocolLevel = get16(raw, at.protocolLevel);
    view.serverLevel = get16(raw, at.serverLevel);
    if (raw.size() > 256) view.body.assign(raw.begin() + 256, raw.end());
    return view;
}

// A request as a client sends it: the head in its layout (user name from offset
// 0, messageLength = 256 + body size, moreFollows 0, the command, the level, and
// serverLevel 1 in the extended layout only) followed by the body.
inline Bytes request(Layout layout, uint16_t commandCode, const std::string& userName,
                     uint16_t protocolLevel, const Bytes& body = {}) {
    Bytes message(256, 0);
    const HeadOffsets& at = headOffsets(layout);
    for (size_t i = 0; i < userName.size() && i < at.nameField; ++i) {
        message[i] = static_cast<uint8_t>(userName[i]);
    }
    put16(message, at.messageLength, static_cast<uint16_t>(256 + body.size()));
    put16(message, at.moreFollows, 0);
    put16(message, at.commandOrStatus, commandCode);
    put16(message, at.protocolLevel, protocolLevel);
    put16(message, at.serverLevel, layout == Layout::extended ? 1 : 0);
    message.reserve(message.size() + body.size());
    for (uint8_t byte : body) message.push_back(byte);
    return message;
}

// A text in a zero-filled field of width bytes (cut to the field, so that tests
// can also build unterminated fields).
inline void putText(Bytes& b, size_t at, size_t width, const std::string& text) {
    for (size_t i = 0; i < width; ++i) b.at(at + i) = i < text.size() ? uint8_t(text[i]) : 0;
}

// What a response head says, read from the byte table of its layout.
struct ResponseView {
    uint16_t messageLength, moreFollows, status, serverLevel;
    Bytes body;
};

inline ResponseView readResponseHead(const Bytes& head, Layout layout) {
    const HeadOffsets& at = headOffsets(layout);
    ResponseView view{};
    view.messageLength = get16(head, at.messageLength);
    view.moreFollows = get16(head, at.moreFollows);
    view.status = get16(head, at.commandOrStatus);
    view.serverLevel = get16(head, at.serverLevel);
    return view;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) {
        for (uint8_t byte : p) all.push_back(byte);
    }
    return all;
}

}  // namespace tvbase::test
