// tvbase_GetVBHostDefCount and tvbase_GetVBHostDefData: the server's host
// definition names, fetched whole, put in order, kept until the last page is
// taken.
#include <cstring>
#include <new>

#include "connection/framing.h"
#include "connection/result_codes.h"
#include "connection/server_call.h"
#include "platform/platform.h"
#include "queries/body_decoders.h"
#include "queries/list_gather.h"
#include "queries/list_state.h"
#include "tvbase.h"

using namespace tvbase;

namespace {

constexpr int kNameSlot = sizeof(HostDefinitionName);
// In a list of two or more a name keeps at most this many characters.
constexpr int kListNameLength = 24;
constexpr const char* kDefaultName = "DEFAULT";

void gatherName(const uint8_t* wire, uint8_t* slot) {
    decodeHostDefinitionName({wire, static_cast<size_t>(kNameSlot)}, slot);
}

const char* nameAt(const RecordBlock& names, int32_t position) {
    return reinterpret_cast<const char*>(names.record(position));
}

// What the sort moves: a name's place in the gathered block, with what settles
// most comparisons without reading the name.
struct SortEntry {
    platform::NoCasePrefix prefix;  // of the name
    int32_t slot;                   // where the name lies in the gathered block
    int32_t empty;                  // an empty name is never out of order with anything
};

bool outOfOrder(const RecordBlock& names, const SortEntry& a, const SortEntry& b) {
    if (a.empty || b.empty) return false;
    if (a.prefix.high != b.prefix.high) return a.prefix.high > b.prefix.high;
    if (a.prefix.low != b.prefix.low) return a.prefix.low > b.prefix.low;
    return platform::compareNoCase(nameAt(names, a.slot), nameAt(names, b.slot)) > 0;
}

// Comb sort over small entries rather than the 128-byte slots: the passes stay
// in cache and most comparisons are one number against another; the outcome is
// that of comparing and exchanging the names themselves. An empty name takes
// part in no exchange, so it keeps its place and the names around it are ordered
// only as far as the passes carry them across it.
void combSort(const RecordBlock& names, SortEntry* entries) {
    const int32_t count = names.count();
    int32_t gap = count;
    bool swapped = true;
    while (gap > 1 || swapped) {
        gap = (gap * 10 + 3) / 13;
        if (gap == 0) gap = 1;
        if (gap == 9 || gap == 10) gap = 11;
        swapped = false;
        for (int32_t i = 0; i + gap < count; ++i) {
            if (outOfOrder(names, entries[i], entries[i + gap])) {
                const SortEntry held = entries[i];
                entries[i] = entries[i + gap];
                entries[i + gap] = held;
                swapped = true;
            }
        }
    }
}

// Moves the names into the sorted order in place, one cycle of the permutation
// at a time: position p is to hold the name now at entries[p].slot.
void arrange(RecordBlock& names, SortEntry* entries) {
    uint8_t held[kNameSlot];
    for (int32_t start = 0; start < names.count(); ++start) {
        if (entries[start].slot == start || entries[start].slot < 0) continue;
        std::memcpy(held, names.record(start), kNameSlot);
        int32_t at = start;
        for (;;) {
            const int32_t from = entries[at].slot;
            entries[at].slot = -1;  // placed
            if (from == start) {
                std::memcpy(names.record(at), held, kNameSlot);
                break;
            }
            std::memcpy(names.record(at), names.record(from), kNameSlot);
            at = from;
        }
    }
}

// Brings the first name equal to "DEFAULT" (in any case) to the front, the names
// before it moving one place back in their order.
void defaultFirst(RecordBlock& names) {
    if (platform::compareNoCase(nameAt(names, 0), kDefaultName) == 0) return;
    for (int32_t k = 1; k < names.count(); ++k) {
        if (platform::compareNoCase(nameAt(names, k), kDefaultName) == 0) {
            uint8_t held[kNameSlot];
            std::memcpy(held, names.record(k), kNameSlot);
            std::memmove(names.record(1), names.record(0), static_cast<size_t>(k) * kNameSlot);
            std::memcpy(names.record(0), held, kNameSlot);
            return;
        }
    }
}

// Sorts the gathered names in place, applies the "DEFAULT" rule and bounds each
// name to 24 characters (a longer one is cut), all within the gathered block.
// False when memory for the sort cannot be had.
bool sortAndStore(RecordBlock& names) {
    const int32_t count = names.count();
    auto* entries = new (std::nothrow) SortEntry[static_cast<size_t>(count)];
    if (entries == nullptr) return false;
    for (int32_t i = 0; i < count; ++i) {
        const char* name = nameAt(names, i);
        entries[i] = {platform::compareNoCasePrefix(name), i, name[0] == '\0'};
    }
    combSort(names, entries);
    arrange(names, entries);
    delete[] entries;
    defaultFirst(names);
    for (int32_t i = 0; i < names.count(); ++i) {
        std::memset(names.record(i) + kListNameLength, 0, kNameSlot - kListNameLength);
    }
    return true;
}

}  // namespace

extern "C" int32_t TVBASE_CALL tvbase_GetVBHostDefCount(tvbase_socket socket, const char* userName,
                                                        int16_t level, int32_t* error,
                                                        int16_t* count) {
    if (error == nullptr || count == nullptr) return failServerCall(error, rc::kNullArgument);
    ServerCall call;
    if (!call.open(socket, level, userName, UserNameFallback::empty)) return call.fail(error);
    ConnectionContext& context = call.context;
    const HeadLayout layout = layoutForLevel(context.protocolLevel);
    RecordBlock gathered(kNameSlot);
    if (!sendRequest(context, call.buffer, CMD_HOST_DEFINITIONS, layout, nullptr, 0) ||
        !gatherList(context, call.buffer, layout, kNameSlot, gatherName, gathered)) {
        return call.fail(error);
    }
    *count = static_cast<int16_t>(context.recordCount);
    ListState& state = listState();
    state.lastGatherPeakBytes = gathered.peakBytes();
    gathered.shrinkToFit();
    // A single name is kept as received, whatever its length. The count has gone
    // out already when the sort finds no memory; the kept list stays as it was.
    if (context.recordCount >= 2 && !sortAndStore(gathered)) {
        return failServerCall(error, rc::kNoMemory);
    }
    keepList(state.hostDefinitionCache, gathered, context);
    return 1;
}

extern "C" int32_t TVBASE_CALL tvbase_GetVBHostDefData(HostDefinitionName* names, int16_t maxCount,
                                                       int16_t index, int16_t* delivered) {
    deliverPage(listState().hostDefinitionCache, names, maxCount, index, delivered);
    return 1;
}
