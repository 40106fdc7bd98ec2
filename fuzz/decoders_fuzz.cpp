// The body decoders on arbitrary bytes, with no socket: the first byte picks the
// decoder (and the layout), the rest is the body.
#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "queries/body_decoders.h"
#include "queries/name_order.h"
#include "signon/signon_answer.h"

namespace {

bool endsWithin(const char* text, size_t field) {
    // The search stops at the field's size, so a text with no terminator is reported instead of
    // being read past its end.
    return std::memchr(text, 0, field) != nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t pick = data[0];
    const std::span<const uint8_t> body(data + 1, size - 1);
    switch (pick % 5) {
        case 0: {
            EnvironmentRecord record;
            std::memset(&record, 0xA5, sizeof record);
            tvbase::decodeEnvironment(body, &record);
            if (record.flagBit0 > 1 || record.flagBit1 > 1) __builtin_trap();
            for (uint8_t byte : record.reserved)
                if (byte != 0) __builtin_trap();
            break;
        }
        case 1: {
            WebServerInfo info{};
            tvbase::decodeWebServerInfo(body, &info);
            break;
        }
        case 2: {
            // The body as whole 128-byte records, the last one zero-filled.
            uint8_t records[32 * sizeof(HostDefinitionName)] = {};
            const size_t used = std::min(body.size(), sizeof records);
            if (used > 0) std::memcpy(records, body.data(), used);
            const auto n = static_cast<int32_t>((used + sizeof(HostDefinitionName) - 1) /
                                                sizeof(HostDefinitionName));
            tvbase::HostDefinitionGather gather;
            if (!gather.reserve(n)) break;
            gather.take(records, n);
            tvbase::RecordBlock kept(sizeof(HostDefinitionName));
            if (!gather.store(kept)) break;
            std::vector<HostDefinitionName> slots(static_cast<size_t>(kept.count()));
            kept.copyOut(0, kept.count(), slots.data(), sizeof(HostDefinitionName));
            const size_t most = n == 1 ? sizeof(HostDefinitionName) - 1 : 24;
            for (const HostDefinitionName& slot : slots) {
                if (strnlen(slot.name, sizeof slot.name) > most) __builtin_trap();
            }
            break;
        }
        case 3: {
            const bool longLayout = (pick & 0x80) != 0;
            HostInfoEntry entry{};
            tvbase::decodeHostInfoRecord(body, longLayout, &entry);
            if (entry.state > 2) __builtin_trap();
            if (!endsWithin(entry.text1, sizeof entry.text1) ||
                !endsWithin(entry.text2, sizeof entry.text2) ||
                !endsWithin(entry.text3, sizeof entry.text3))
                __builtin_trap();
            // A whole record is read by loads and copies, a cut one byte by byte:
            // the same bytes must give the same entry either way, and the whole
            // record must write every byte of an entry that held anything before.
            const size_t whole =
                longLayout ? tvbase::kLongHostInfoRecord : tvbase::kShortHostInfoRecord;
            const size_t fieldsEnd = longLayout ? 516 : 468;
            HostInfoEntry other;
            std::memset(&other, 0xA5, sizeof other);
            if (body.size() >= whole) {
                tvbase::decodeHostInfoRecord(body, longLayout, &other);
                HostInfoEntry cut{};
                tvbase::decodeHostInfoRecord(body.first(fieldsEnd), longLayout, &cut);
                if (std::memcmp(&entry, &cut, sizeof entry) != 0) __builtin_trap();
            } else {
                std::vector<uint8_t> padded(body.begin(), body.end());
                padded.resize(whole, 0);
                tvbase::decodeHostInfoRecord(padded, longLayout, &other);
            }
            if (std::memcmp(&entry, &other, sizeof entry) != 0) __builtin_trap();
            break;
        }
        default: {
            SignOnResult result;
            std::memset(&result, 0xA5, sizeof result);
            const int32_t level = (pick & 0x40) != 0 ? 206 : 120;
            tvbase::signon::decodeSignOnAnswer(body, (pick & 0x80) != 0, level, &result);
            if (!endsWithin(result.userName, sizeof result.userName) ||
                !endsWithin(result.extraName, sizeof result.extraName) || result.extendedLayout > 1)
                __builtin_trap();
            for (uint8_t byte : result.reserved)
                if (byte != 0xA5) __builtin_trap();
            break;
        }
    }
    return 0;
}
