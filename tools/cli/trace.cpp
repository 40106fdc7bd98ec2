#include "trace.h"

#include <ostream>

#include "connection/framing.h"
#include "connection/wire.h"
#include "platform/platform.h"

namespace tvbase::cli {
namespace {

// Offsets of the head fields after the user name, by layout.
constexpr size_t kLengthOffset[2] = {kLegacyUserNameField, kExtendedUserNameField};
constexpr size_t kMoreOffset[2] = {kLegacyUserNameField + 2, kExtendedUserNameField + 2};
constexpr size_t kCodeOffset[2] = {kLegacyUserNameField + 4, kExtendedUserNameField + 4};
constexpr size_t kLevelOffset[2] = {kLegacyUserNameField + 6, kExtendedUserNameField + 6};
constexpr size_t kServerLevelOffset[2] = {kLegacyUserNameField + 8, kExtendedUserNameField + 8};

const char* commandName(uint16_t code) {
    switch (code) {
        case CMD_SIGNON_INTEGRATED:
            return "CMD_SIGNON_INTEGRATED";
        case CMD_SIGNON_PASSWORD:
            return "CMD_SIGNON_PASSWORD";
        case CMD_HOST_INFO:
            return "CMD_HOST_INFO";
        case CMD_ENVIRONMENT:
            return "CMD_ENVIRONMENT";
        case CMD_START_MULTI_HOST:
            return "CMD_START_MULTI_HOST";
        case CMD_HOST_DEFINITIONS:
            return "CMD_HOST_DEFINITIONS";
        case CMD_HOST_INFO_NAMED:
            return "CMD_HOST_INFO_NAMED";
        case CMD_START_MULTI_HOST_NAMED:
            return "CMD_START_MULTI_HOST_NAMED";
        case CMD_WEB_SERVER_INFO:
            return "CMD_WEB_SERVER_INFO";
        case CMD_SERVER_INFO:
            return "CMD_SERVER_INFO";
        case CMD_LOGOUT:
            return "CMD_LOGOUT";
        default:
            return "unknown command";
    }
}

WireTrace* activeTrace = nullptr;

// The hooks pass every call on to the real one (hooks are cleared for its
// duration; the client makes its socket calls from one thread) and show what it
// moved.
int tracedSend(void*, platform::SocketHandle socket, const void* data, int length);
int tracedRecv(void*, platform::SocketHandle socket, void* buffer, int length);
const platform::SocketHooks traceHooks{tracedSend, tracedRecv, nullptr};

int tracedSend(void*, platform::SocketHandle socket, const void* data, int length) {
    platform::setSocketHooks(nullptr);
    const int sent = platform::send(socket, data, length);
    const int error = platform::wsaGetLastError();
    platform::setSocketHooks(&traceHooks);
    if (sent > 0 && activeTrace) activeTrace->sent(static_cast<const uint8_t*>(data), sent);
    platform::wsaSetLastError(error);
    return sent;
}

int tracedRecv(void*, platform::SocketHandle socket, void* buffer, int length) {
    platform::setSocketHooks(nullptr);
    const int got = platform::recv(socket, buffer, length);
    const int error = platform::wsaGetLastError();
    platform::setSocketHooks(&traceHooks);
    if (got > 0 && activeTrace) activeTrace->received(static_cast<const uint8_t*>(buffer), got);
    platform::wsaSetLastError(error);
    return got;
}

}  // namespace

WireTrace::WireTrace(std::ostream& out) : out_(out) {
    activeTrace = this;
    platform::setSocketHooks(&traceHooks);
}

WireTrace::~WireTrace() {
    platform::setSocketHooks(nullptr);
    activeTrace = nullptr;
}

void WireTrace::sent(const uint8_t* bytes, int length) {
    feed(requests_, bytes, length, true);
}

void WireTrace::received(const uint8_t* bytes, int length) {
    feed(responses_, bytes, length, false);
}

void WireTrace::feed(Direction& d, const uint8_t* bytes, int length, bool request) {
    size_t at = 0;
    const size_t total = static_cast<size_t>(length);
    while (at < total) {
        if (d.bodyLeft > 0) {
            const size_t skip = std::min<size_t>(d.bodyLeft, total - at);
            d.bodyLeft -= static_cast<uint32_t>(skip);
            at += skip;
            continue;
        }
        const size_t take = std::min<size_t>(kHeadSize - d.head.size(), total - at);
        d.head.append(reinterpret_cast<const char*>(bytes + at), take);
        at += take;
        if (d.head.size() < static_cast<size_t>(kHeadSize)) break;
        const auto* head = reinterpret_cast<const uint8_t*>(d.head.data());
        if (request) {
            requestHead(head);
        } else {
            responseHead(head);
        }
        const uint16_t messageLength = getU16(head, kLengthOffset[extended_ ? 1 : 0]);
        d.bodyLeft = messageLength > kHeadSize ? messageLength - kHeadSize : 0;
        d.head.clear();
    }
}

void WireTrace::requestHead(const uint8_t* head) {
    // The command sits at a different offset in each layout; the reading whose
    // command the library would send in that layout at this level is the one.
    const uint16_t legacyCode = getU16(head, kCodeOffset[0]);
    const uint16_t extendedCode = getU16(head, kCodeOffset[1]);
    if (layoutForCommand(legacyCode, level_) == HeadLayout::legacy &&
        std::string_view(commandName(legacyCode)) != "unknown command") {
        extended_ = false;
    } else if (layoutForCommand(extendedCode, level_) == HeadLayout::extended) {
        extended_ = true;
    } else {
        extended_ = layoutForLevel(level_) == HeadLayout::extended;
    }
    const int l = extended_ ? 1 : 0;
    const uint16_t code = getU16(head, kCodeOffset[l]);
    out_ << "trace: -> " << commandName(code) << " (" << code
         << ") layout=" << (extended_ ? "extended" : "legacy")
         << " level=" << static_cast<int16_t>(getU16(head, kLevelOffset[l]))
         << " length=" << getU16(head, kLengthOffset[l])
         << " serverLevel=" << getU16(head, kServerLevelOffset[l]) << std::endl;
}

void WireTrace::responseHead(const uint8_t* head) {
    const int l = extended_ ? 1 : 0;
    const uint16_t length = getU16(head, kLengthOffset[l]);
    out_ << "trace: <- status=" << static_cast<int16_t>(getU16(head, kCodeOffset[l]))
         << " layout=" << (extended_ ? "extended" : "legacy") << " length=" << length
         << (length < kHeadSize ? " (below the head's 256)" : "")
         << " moreFollows=" << getU16(head, kMoreOffset[l])
         << " serverLevel=" << static_cast<int16_t>(getU16(head, kServerLevelOffset[l]))
         << std::endl;
}

}  // namespace tvbase::cli
