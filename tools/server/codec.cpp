#include "codec.h"

#include <array>
#include <cstring>

namespace tvbase::server {

namespace {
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

std::optional<std::string> readText(const uint8_t* field, size_t width) {
    const void* end = std::memchr(field, 0, width);
    if (end == nullptr) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(field),
                       static_cast<const uint8_t*>(end) - field);
}

bool writeText(uint8_t* field, size_t width, const std::string& text) {
    if (text.size() >= width || text.find('\0') != std::string::npos) return false;
    std::memcpy(field, text.data(), text.size());
    std::memset(field + text.size(), 0, width - text.size());
    return true;
}

std::optional<Layout> detectLayout(const uint8_t* head) {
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
    Bytes message(kHeadSize + body.size(), 0);
    const HeadOffsets& at = headOffsets(layout);
    put16(message.data(), at.messageLength, static_cast<uint16_t>(kHeadSize + body.size()));
    put16(message.data(), at.moreFollows, moreFollows);
    put16(message.data(), at.commandOrStatus, status);
    put16(message.data(), at.serverLevel, serverLevel);
    if (!body.empty()) std::memcpy(message.data() + kHeadSize, body.data(), body.size());
    return message;
}

}  // namespace tvbase::server
