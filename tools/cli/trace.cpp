#include "trace.h"

#include <algorithm>
#include <ostream>

namespace tvbase::cli {
namespace {

const char* nameOf(uint16_t command) {
    const char* name = door::commandName(command);
    return name != nullptr ? name : "unknown command";
}

void onSent(void* user, const void* data, int count) {
    static_cast<WireTrace*>(user)->sent(static_cast<const uint8_t*>(data), count);
}

void onReceived(void* user, const void* data, int count) {
    static_cast<WireTrace*>(user)->received(static_cast<const uint8_t*>(data), count);
}

}  // namespace

WireTrace::WireTrace(std::ostream& out) : out_(out), observer_{onSent, onReceived, this} {
    door::observeWire(&observer_);
}

WireTrace::~WireTrace() {
    door::observeWire(nullptr);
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
        const size_t take = std::min<size_t>(door::kHeadSize - d.head.size(), total - at);
        d.head.append(reinterpret_cast<const char*>(bytes + at), take);
        at += take;
        if (d.head.size() < static_cast<size_t>(door::kHeadSize)) break;
        const auto* head = reinterpret_cast<const uint8_t*>(d.head.data());
        if (request) {
            requestHead(head);
        } else {
            responseHead(head);
        }
        const uint16_t messageLength = door::readResponseHead(head, extended_).messageLength;
        d.bodyLeft = messageLength > door::kHeadSize ? messageLength - door::kHeadSize : 0;
        d.head.clear();
    }
}

void WireTrace::requestHead(const uint8_t* bytes) {
    const door::HeadView head = door::readRequestHead(bytes, level_);
    extended_ = head.extended;
    out_ << "trace: -> " << nameOf(head.commandOrStatus) << " (" << head.commandOrStatus
         << ") layout=" << (extended_ ? "extended" : "legacy") << " level=" << head.protocolLevel
         << " length=" << head.messageLength << " serverLevel=" << head.serverLevel << std::endl;
}

void WireTrace::responseHead(const uint8_t* bytes) {
    const door::HeadView head = door::readResponseHead(bytes, extended_);
    out_ << "trace: <- status=" << static_cast<int16_t>(head.commandOrStatus)
         << " layout=" << (extended_ ? "extended" : "legacy") << " length=" << head.messageLength
         << (head.messageLength < door::kHeadSize ? " (below the head's 256)" : "")
         << " moreFollows=" << head.moreFollows
         << " serverLevel=" << static_cast<int16_t>(head.serverLevel) << std::endl;
}

}  // namespace tvbase::cli
