/*
 * Reads and writes the 256-byte message heads, and decides what the bytes at the front of a
 * connection's input amount to. classify finds the layout, then the command and the announced
 * length, and gives back an incomplete, request or refusal item; classifyCut turns an incomplete
 * item into the refusal due when input ends. Both rest on two constant tables, the offsets per
 * layout and the commands with their exact body sizes. No state is kept between calls, so the
 * caller holds the buffer and drops the consumed bytes.
 */
#include "codec.h"

#include <array>
#include <cstring>

namespace tvbase::server {

namespace {
// The values follow the member order of HeadOffsets. The name starts at 0, so its width equals the
// offset of messageLength: 24 in a legacy head, 68 in an extended one.
constexpr HeadOffsets kLegacy{24, 24, 26, 28, 30, 32};
constexpr HeadOffsets kExtended{68, 68, 70, 72, 74, 76};

constexpr std::array<CommandInfo, 11> kCommands{{
    {CMD_SIGNON_INTEGRATED, "CMD_SIGNON_INTEGRATED", 128, std::nullopt},
    {CMD_SIGNON_PASSWORD, "CMD_SIGNON_PASSWORD", 256, std::nullopt},
    {CMD_HOST_INFO, "CMD_HOST_INFO", 0, std::nullopt},
    {CMD_ENVIRONMENT, "CMD_ENVIRONMENT", 0, std::nullopt},
    {CMD_START_MULTI_HOST, "CMD_START_MULTI_HOST", 0, std::nullopt},
    {CMD_HOST_DEFINITIONS, "CMD_HOST_DEFINITIONS", 0, std::nullopt},
    {CMD_HOST_INFO_NAMED, "CMD_HOST_INFO_NAMED", 128, std::nullopt},
    {CMD_START_MULTI_HOST_NAMED, "CMD_START_MULTI_HOST_NAMED", 128, std::nullopt},
    {CMD_WEB_SERVER_INFO, "CMD_WEB_SERVER_INFO", 0, Layout::extended},
    {CMD_SERVER_INFO, "CMD_SERVER_INFO", 0, Layout::legacy},
    {CMD_LOGOUT, "CMD_LOGOUT", 0, std::nullopt},
}};
}  // namespace

const char* layoutName(Layout layout) {
    return layout == Layout::extended ? "extended" : "legacy";
}

const HeadOffsets& headOffsets(Layout layout) {
    return layout == Layout::extended ? kExtended : kLegacy;
}

const CommandInfo* findCommand(uint16_t code) {
    for (const CommandInfo& info : kCommands) {
        if (info.code == code) return &info;
    }
    return nullptr;
}

const CommandInfo* findCommandByName(const std::string& name) {
    for (const CommandInfo& info : kCommands) {
        if (name == info.name) return &info;
    }
    return nullptr;
}

std::optional<std::string> readText(const uint8_t* field, size_t width) {
    // The search stops at width, so a field without a NUL is not read past its end. A field that
    // starts with a NUL gives an empty text, which differs from nothing.
    const void* end = std::memchr(field, 0, width);
    if (end == nullptr) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(field),
                       static_cast<const uint8_t*>(end) - field);
}

bool writeText(uint8_t* field, size_t width, const std::string& text) {
    // One byte is kept for the NUL, so a 24-byte field takes at most 23 bytes of text. A NUL
    // inside the text is refused because readText would stop there and return less than was
    // written.
    if (text.size() >= width || text.find('\0') != std::string::npos) return false;
    std::memcpy(field, text.data(), text.size());
    std::memset(field + text.size(), 0, width - text.size());
    return true;
}

std::optional<Layout> detectLayout(const uint8_t* head) {
    // The extended test goes first because offset 28 lies inside the 68-byte name of an extended
    // head, where name bytes could pass for a legacy command code.
    if (findCommand(get16(head, kExtended.commandOrStatus)) != nullptr &&
        get16(head, kExtended.serverLevel) == 1) {
        return Layout::extended;
    }
    if (findCommand(get16(head, kLegacy.commandOrStatus)) != nullptr) return Layout::legacy;
    return std::nullopt;
}

RequestHead parseRequestHead(const uint8_t* head, Layout layout) {
    const HeadOffsets& at = headOffsets(layout);
    RequestHead view;
    view.layout = layout;
    view.userName = readText(head, at.nameWidth);
    view.messageLength = get16(head, at.messageLength);
    view.moreFollows = get16(head, at.moreFollows);
    view.commandCode = get16(head, at.commandOrStatus);
    view.protocolLevel = get16(head, at.protocolLevel);
    view.serverLevel = get16(head, at.serverLevel);
    return view;
}

Bytes responseMessage(Layout layout, const Bytes& body, uint16_t moreFollows, uint16_t status,
                      uint16_t serverLevel) {
    // The zero fill covers the name and protocolLevel, which are not set below. The length field
    // has 16 bits, so a body may be at most 65279 bytes; a 10-byte body gives messageLength 266.
    Bytes message(kHeadSize + body.size(), 0);
    const HeadOffsets& at = headOffsets(layout);
    put16(message.data(), at.messageLength, static_cast<uint16_t>(kHeadSize + body.size()));
    put16(message.data(), at.moreFollows, moreFollows);
    put16(message.data(), at.commandOrStatus, status);
    put16(message.data(), at.serverLevel, serverLevel);
    // An empty vector may give a null data pointer, which memcpy must not receive.
    if (!body.empty()) std::memcpy(message.data() + kHeadSize, body.data(), body.size());
    return message;
}

}  // namespace tvbase::server

namespace tvbase::server {

namespace {

Classified refusalOf(const RequestHead& head, const CommandInfo* command, uint16_t status,
                     std::string why, size_t consumed, bool lost) {
    Classified item;
    item.kind = Classified::Kind::refusal;
    item.head = head;
    item.command = command;
    item.status = status;
    item.why = std::move(why);
    item.consumed = consumed;
    item.streamLost = lost;
    return item;
}

bool boundedLength(uint16_t messageLength) {
    // From 256 to 4352 inclusive. The lower bound keeps messageLength - kHeadSize in classify from
    // wrapping round.
    return messageLength >= kHeadSize && messageLength <= kHeadSize + kMaxBody;
}

// A head with no known command: guess the layout from its marker so the refusal
// reads as the client wrote it.
RequestHead unknownHead(const uint8_t* data) {
    const Layout guess = get16(data, headOffsets(Layout::extended).serverLevel) == 1
                             ? Layout::extended
                             : Layout::legacy;
    return parseRequestHead(data, guess);
}

}  // namespace

Classified classify(const uint8_t* data, size_t size) {
    Classified item;
    if (size < kHeadSize) return item;
    const std::optional<Layout> layout = detectLayout(data);
    if (!layout) {
        // The announced length is trusted only when a body of that size may
        // follow; then the stream stays in step past the unknown request.
        const RequestHead head = unknownHead(data);
        if (!boundedLength(head.messageLength)) {
            return refusalOf(head, nullptr, kStatusUnknownCommand, "unknown command, stream lost",
                             size, true);
        }
        if (size < head.messageLength) {
            // The command stays null here, and by that classifyCut tells an unknown command from a
            // known one cut short.
            item.needed = head.messageLength;
            item.head = head;
            return item;
        }
        return refusalOf(head, nullptr, kStatusUnknownCommand, "unknown command",
                         head.messageLength, false);
    }
    const RequestHead head = parseRequestHead(data, *layout);
    // Not null: detectLayout found a known code at the same offset of this layout. The uses of
    // info below depend on it.
    const CommandInfo* info = findCommand(head.commandCode);
    if (!boundedLength(head.messageLength)) {
        return refusalOf(
            head, info, kStatusMalformed,
            "messageLength " + std::to_string(head.messageLength) + " out of range, stream lost",
            size, true);
    }
    if (size < head.messageLength) {
        item.needed = head.messageLength;
        item.head = head;
        item.command = info;
        return item;
    }
    const size_t bodyLength = head.messageLength - kHeadSize;
    std::string problem;
    // The first problem found is the one reported. A CMD_HOST_INFO_NAMED head announcing 256 has a
    // body of 0 where 128 is due, giving "messageLength 256, expected 384"; the message is still
    // consumed whole, so the next one can be read.
    if (bodyLength != info->bodySize) {
        problem = "messageLength " + std::to_string(head.messageLength) + ", expected " +
                  std::to_string(kHeadSize + info->bodySize);
    } else if (info->fixedLayout && *info->fixedLayout != *layout) {
        problem = std::string("must use the ") + layoutName(*info->fixedLayout) + " layout";
    } else if (!head.userName) {
        problem = "unterminated user name";
    }
    if (!problem.empty()) {
        return refusalOf(head, info, kStatusMalformed, std::move(problem), head.messageLength,
                         false);
    }
    item.kind = Classified::Kind::request;
    item.head = head;
    item.command = info;
    item.consumed = head.messageLength;
    return item;
}

std::optional<Classified> classifyCut(const uint8_t* data, size_t size) {
    const Classified item = classify(data, size);
    if (item.kind != Classified::Kind::incomplete || size < kHeadSize) return std::nullopt;
    if (item.command == nullptr) {
        return refusalOf(item.head, nullptr, kStatusUnknownCommand, "unknown command, stream lost",
                         size, true);
    }
    // With 300 bytes of a 512-byte CMD_SIGNON_PASSWORD message the text reads "truncated body: 44
    // of 256 bytes". The subtraction cannot wrap, since needed is larger than size and size is at
    // least 256.
    const size_t bodyLength = item.needed - kHeadSize;
    return refusalOf(item.head, item.command, kStatusMalformed,
                     "truncated body: " + std::to_string(size - kHeadSize) + " of " +
                         std::to_string(bodyLength) + " bytes",
                     size, true);
}

std::string commandName(const Classified& item) {
    if (item.command != nullptr) return item.command->name;
    return "unknown(" + std::to_string(item.head.commandCode) + ")";
}

}  // namespace tvbase::server
