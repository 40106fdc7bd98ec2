// The server's own reading and writing of the message heads and bodies, byte by
// byte from the wire tables. It shares no code with the client library, so a
// layout mistake on one side cannot hide a mistake on the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tvbase::server {

using Bytes = std::vector<uint8_t>;

inline constexpr size_t kHeadSize = 256;
// One response part fills at most the client's 4096-byte exchange buffer; the
// server holds requests to the same bound.
inline constexpr size_t kMaxBody = 4096;

enum class Layout { legacy, extended };
const char* layoutName(Layout layout);

// Field offsets of a head. Legacy: name 0..23, then 24, 26, 28, 30, 32.
// Extended: name 0..67, then 68, 70, 72, 74, 76.
struct HeadOffsets {
    size_t nameWidth, messageLength, moreFollows, commandOrStatus, protocolLevel, serverLevel;
};
const HeadOffsets& headOffsets(Layout layout);

enum Command : uint16_t {
    CMD_SIGNON_INTEGRATED = 1,
    CMD_SIGNON_PASSWORD = 2,
    CMD_HOST_INFO = 11,
    CMD_ENVIRONMENT = 12,
    CMD_START_MULTI_HOST = 13,
    CMD_HOST_DEFINITIONS = 14,
    CMD_HOST_INFO_NAMED = 15,
    CMD_START_MULTI_HOST_NAMED = 16,
    CMD_WEB_SERVER_INFO = 17,
    CMD_SERVER_INFO = 18,
    CMD_LOGOUT = 99,
};

struct CommandInfo {
    uint16_t code;
    const char* name;
    uint16_t bodySize;                  // exact request body size
    std::optional<Layout> fixedLayout;  // the two commands whose layout never follows the level
};
// Null for a code the protocol does not define.
const CommandInfo* findCommand(uint16_t code);
// By name ("CMD_ENVIRONMENT"); null for a name the protocol does not define.
const CommandInfo* findCommandByName(const std::string& name);

inline uint16_t get16(const uint8_t* p, size_t at) {
    return static_cast<uint16_t>(p[at] << 8 | p[at + 1]);
}
inline void put16(uint8_t* p, size_t at, uint16_t v) {
    p[at] = static_cast<uint8_t>(v >> 8);
    p[at + 1] = static_cast<uint8_t>(v);
}
inline void put32(uint8_t* p, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// A text field of width bytes: the text before its NUL, or nothing when the field
// holds no NUL (a text that would run into the next field).
std::optional<std::string> readText(const uint8_t* field, size_t width);
// Copies text and its NUL into a zero-filled field; false (nothing written) when
// it does not fit.
bool writeText(uint8_t* field, size_t width, const std::string& text);

// Which layout a request head is in. The extended layout is recognised by a
// command code at offset 72 together with the marker 1 at offset 76; a legacy
// head has zeros there (its name ends at 23 and bytes 34..255 are zero). Failing
// that, a command code at offset 28 marks a legacy head. Nothing when neither
// place holds a command code.
std::optional<Layout> detectLayout(const uint8_t* head);

struct RequestHead {
    Layout layout = Layout::legacy;
    std::optional<std::string> userName;  // nothing when the name field lacks its NUL
    uint16_t messageLength = 0;
    uint16_t moreFollows = 0;
    uint16_t commandCode = 0;
    uint16_t protocolLevel = 0;
    uint16_t serverLevel = 0;
};
RequestHead parseRequestHead(const uint8_t* head, Layout layout);

// A response head followed by its body (messageLength = 256 + body size).
Bytes responseMessage(Layout layout, const Bytes& body, uint16_t moreFollows, uint16_t status,
                      uint16_t serverLevel);

// Statuses the framing itself answers with.
inline constexpr uint16_t kStatusMalformed = 2;       // bad length, layout, text or value
inline constexpr uint16_t kStatusUnknownCommand = 5;  // also an old server's probe answer

// What the bytes at the front of a connection's input hold. Pure: the server's
// loop reads, classifies, answers and logs; nothing here touches a socket.
struct Classified {
    enum class Kind {
        incomplete,  // more bytes are needed (needed says how many in all)
        request,     // a well-formed request of a known command: handle it
        refusal,     // answer with a head-only refusal of status, then go on or close
    };
    Kind kind = Kind::incomplete;
    size_t needed = kHeadSize;
    size_t consumed = 0;                   // bytes the message takes from the input
    RequestHead head;                      // valid once a whole head has arrived
    const CommandInfo* command = nullptr;  // null for an unknown command
    uint16_t status = 0;
    std::string why;
    bool streamLost = false;  // where the next message starts is unknown: close after
};
Classified classify(const uint8_t* data, size_t size);
// Input that stops (the peer closed or went quiet) in the middle of a message:
// the refusal still owed to the peer, or nothing when no whole head arrived.
std::optional<Classified> classifyCut(const uint8_t* data, size_t size);
// "CMD_ENVIRONMENT", or "unknown(7)" for a code the protocol does not define.
std::string commandName(const Classified& item);

}  // namespace tvbase::server
