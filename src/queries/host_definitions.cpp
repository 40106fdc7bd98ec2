// tvbase_GetVBHostDefCount and tvbase_GetVBHostDefData: the server's host
// definition names, fetched whole, put in order, kept until the last page is
// taken.
#include <cstring>

#include "connection/framing.h"
#include "connection/result_codes.h"
#include "connection/user_name.h"
#include "platform/platform.h"
#include "queries/list_gather.h"
#include "queries/list_state.h"
#include "tvbase.h"

using namespace tvbase;

namespace {

constexpr int kNameSlot = sizeof(HostDefinitionName);
// In a list of two or more a name keeps at most this many characters.
constexpr int kListNameLength = 24;
constexpr const char* kDefaultName = "DEFAULT";

// A wire record is a NUL-terminated name in 128 bytes; one that fills the record
// without a terminator is cut to 127 characters instead of running past it.
void gatherName(const uint8_t* wire, uint8_t* slot) {
    std::memcpy(slot, wire, strnlen(reinterpret_cast<const char*>(wire), kNameSlot - 1));
}

const char* nameAt(const RecordBlock& names, int32_t position) {
    return reinterpret_cast<const char*>(names.record(position));
}

// An empty name is never out of order with anything.
bool outOfOrder(const char* a, const char* b) {
    return a[0] != '\0' && b[0] != '\0' && platform::compareNoCase(a, b) > 0;
}

void exchange(RecordBlock& names, int32_t a, int32_t b) {
    uint8_t held[kNameSlot];
    std::memcpy(held, names.record(a), kNameSlot);
    std::memcpy(names.record(a), names.record(b), kNameSlot);
    std::memcpy(names.record(b), held, kNameSlot);
}

// Comb sort. The slots themselves are exchanged rather than references to them:
// every pass then walks the block front to back in two streams, where references
// would send each comparison to two random places of a block of megabytes. The
// comparisons and exchanges are the same either way. An empty name takes part in
// no exchange, so it keeps its place and the names around it are ordered only as
// far as the passes carry them across it.
void combSort(RecordBlock& names) {
    const int32_t count = names.count();
    int32_t gap = count;
    bool swapped = true;
    while (gap > 1 || swapped) {
        gap = (gap * 10 + 3) / 13;
        if (gap == 0) gap = 1;
        if (gap == 9 || gap == 10) gap = 11;
        swapped = false;
        for (int32_t i = 0; i + gap < count; ++i) {
            if (outOfOrder(nameAt(names, i), nameAt(names, i + gap))) {
                exchange(names, i, i + gap);
                swapped = true;
            }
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
void sortAndStore(RecordBlock& names) {
    combSort(names);
    defaultFirst(names);
    for (int32_t i = 0; i < names.count(); ++i) {
        std::memset(names.record(i) + kListNameLength, 0, kNameSlot - kListNameLength);
    }
}

}  // namespace

extern "C" int32_t TVBASE_CALL tvbase_GetVBHostDefCount(tvbase_socket socket, const char* userName,
                                                        int16_t level, int32_t* error,
                                                        int16_t* count) {
    if (error == nullptr || count == nullptr) {
        if (error != nullptr) *error = rc::kNullArgument;
        return 0;
    }
    ConnectionContext context{};
    context.socket = socket;
    context.protocolLevel = level;
    if (!fillUserName(context, userName, UserNameFallback::empty)) {
        *error = context.resultCode;
        return 0;
    }
    const HeadLayout layout = layoutForLevel(context.protocolLevel);
    ExchangeBuffer buffer;
    RecordBlock gathered(kNameSlot);
    if (!sendRequest(context, buffer, CMD_HOST_DEFINITIONS, layout, nullptr, 0) ||
        !gatherList(context, buffer, layout, kNameSlot, gatherName, gathered)) {
        *error = context.resultCode;
        return 0;
    }
    *count = static_cast<int16_t>(context.recordCount);
    ListState& state = listState();
    state.lastGatherPeakBytes = gathered.peakBytes();
    gathered.shrinkToFit();
    // A single name is kept as received, whatever its length.
    if (context.recordCount >= 2) sortAndStore(gathered);
    keepList(state.hostDefinitionCache, gathered, context);
    return 1;
}

extern "C" int32_t TVBASE_CALL tvbase_GetVBHostDefData(HostDefinitionName* names, int16_t maxCount,
                                                       int16_t index, int16_t* delivered) {
    deliverPage(listState().hostDefinitionCache, names, maxCount, index, delivered);
    return 1;
}
