/*
 * Prints one line for each message head that passes through the sockets, by observing the raw
 * bytes. The callbacks hand each chunk to feed, which rebuilds heads separately for each direction
 * and skips the bodies. requestHead works out the head layout and keeps it in extended_, which
 * responseHead then relies on, so an answer is read in the layout of the latest request.
 */
#include "trace.h"

#include <ostream>

#include "connection/framing.h"
#include "connection/wire.h"
#include "platform/platform.h"

namespace tvbase::cli {
namespace {

const char* nameOf(uint16_t command) {
    const char* name = commandName(command);
    return name != nullptr ? name : "unknown command";
}

HeadLayout layoutOf(bool extended) {
    return extended ? HeadLayout::extended : HeadLayout::legacy;
}

void onSent(void* user, platform::SocketHandle, const void* data, int count) {
    static_cast<WireTrace*>(user)->sent(static_cast<const uint8_t*>(data), count);
}

void onReceived(void* user, platform::SocketHandle, const void* data, int count) {
    static_cast<WireTrace*>(user)->received(static_cast<const uint8_t*>(data), count);
}

}  // namespace

// The platform layer gets the address of observer_, which in turn holds this object's address, so
// the object must stay in place until the destructor unregisters it.
WireTrace::WireTrace(std::ostream& out) : out_(out), observer_{onSent, onReceived, this} {
    platform::setSocketObserver(&observer_);
}

WireTrace::~WireTrace() {
    platform::setSocketObserver(nullptr);
}

void WireTrace::sent(const uint8_t* bytes, int length) {
    feed(requests_, bytes, length, true);
}

void WireTrace::received(const uint8_t* bytes, int length) {
    feed(responses_, bytes, length, false);
}

// Chunks may break anywhere, so d carries the partial head and the body bytes still to skip from
// call to call. With a 256-byte head and a message length of 300, chunks of 100 and 200 bytes
// store 100, then take 156 to finish the head and skip the last 44.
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
        // Read after requestHead, which may just have changed extended_ and with it the offset.
        const uint16_t messageLength = getU16(head, offsetsOf(layoutOf(extended_)).messageLength);
        // The message length counts the head too. A length at or below the head size means no
        // body, and the test keeps the subtraction from wrapping round.
        d.bodyLeft = messageLength > kHeadSize ? messageLength - kHeadSize : 0;
        d.head.clear();
    }
}

void WireTrace::requestHead(const uint8_t* head) {
    // The command sits at a different offset in each layout; the reading whose
    // command the library would send in that layout at this level is the one.
    const uint16_t legacyCode = getU16(head, offsetsOf(HeadLayout::legacy).commandOrStatus);
    const uint16_t extendedCode = getU16(head, offsetsOf(HeadLayout::extended).commandOrStatus);
    // The legacy reading is tried first and must also name a known command. If neither reading
    // fits, the level alone decides.
    if (layoutForCommand(legacyCode, level_) == HeadLayout::legacy &&
        commandName(legacyCode) != nullptr) {
        extended_ = false;
    } else if (layoutForCommand(extendedCode, level_) == HeadLayout::extended) {
        extended_ = true;
    } else {
        extended_ = layoutForLevel(level_) == HeadLayout::extended;
    }
    const HeadOffsets& at = offsetsOf(layoutOf(extended_));
    const uint16_t code = getU16(head, at.commandOrStatus);
    out_ << "trace: -> " << nameOf(code) << " (" << code
         << ") layout=" << (extended_ ? "extended" : "legacy")
         << " level=" << static_cast<int16_t>(getU16(head, at.protocolLevel))
         << " length=" << getU16(head, at.messageLength)
         << " serverLevel=" << getU16(head, at.serverLevel) << std::endl;
}

void WireTrace::responseHead(const uint8_t* head) {
    // An answer is not examined for its layout; it takes the one the last request set.
    const HeadOffsets& at = offsetsOf(layoutOf(extended_));
    const uint16_t length = getU16(head, at.messageLength);
    out_ << "trace: <- status=" << static_cast<int16_t>(getU16(head, at.commandOrStatus))
         << " layout=" << (extended_ ? "extended" : "legacy") << " length=" << length
         << (length < kHeadSize ? " (below the head's 256)" : "")
         << " moreFollows=" << getU16(head, at.moreFollows)
         << " serverLevel=" << static_cast<int16_t>(getU16(head, at.serverLevel)) << std::endl;
}

}  // namespace tvbase::cli
