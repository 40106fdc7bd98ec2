// tvbase_GetVBHostDefCount and tvbase_GetVBHostDefData: the server's host
// definition names, fetched whole, put in order, kept until the last page is
// taken.
#include <cstdlib>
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

class NameOrder {
  public:
    NameOrder(const RecordBlock& names, int32_t* order) : names_(names), order_(order) {}

    const char* at(int32_t position) const {
        return reinterpret_cast<const char*>(names_.record(order_[position]));
    }

    // Comb sort over the references. An empty name is never out of order with
    // anything, so it keeps its place and the names around it are ordered only as
    // far as the passes carry them across it.
    void combSort(int32_t count) {
        int32_t gap = count;
        bool swapped = true;
        while (gap > 1 || swapped) {
            gap = (gap * 10 + 3) / 13;
            if (gap == 0) gap = 1;
            if (gap == 9 || gap == 10) gap = 11;
            swapped = false;
            for (int32_t i = 0; i + gap < count; ++i) {
                if (outOfOrder(at(i), at(i + gap))) {
                    const int32_t held = order_[i];
                    order_[i] = order_[i + gap];
                    order_[i + gap] = held;
                    swapped = true;
                }
            }
        }
    }

    // Brings the first name equal to "DEFAULT" (in any case) to the front, the
    // names before it moving one place back in their order.
    void defaultFirst(int32_t count) {
        if (platform::compareNoCase(at(0), kDefaultName) == 0) return;
        for (int32_t k = 1; k < count; ++k) {
            if (platform::compareNoCase(at(k), kDefaultName) == 0) {
                const int32_t found = order_[k];
                std::memmove(order_ + 1, order_, static_cast<size_t>(k) * sizeof *order_);
                order_[0] = found;
                return;
            }
        }
    }

  private:
    static bool outOfOrder(const char* a, const char* b) {
        return a[0] != '\0' && b[0] != '\0' && platform::compareNoCase(a, b) > 0;
    }

    const RecordBlock& names_;
    int32_t* order_;
};

// Moves every slot to its place in the final order without a second block:
// slot p takes the name that order[p] names, one cycle of the permutation at a
// time, each name moving once.
void arrange(RecordBlock& names, int32_t* order, int32_t count) {
    uint8_t held[kNameSlot];
    for (int32_t start = 0; start < count; ++start) {
        if (order[start] < 0) continue;
        if (order[start] == start) {
            order[start] = -1;
            continue;
        }
        std::memcpy(held, names.record(start), kNameSlot);
        int32_t p = start;
        for (;;) {
            const int32_t q = order[p];
            order[p] = -1;
            if (q == start) {
                std::memcpy(names.record(p), held, kNameSlot);
                break;
            }
            std::memcpy(names.record(p), names.record(q), kNameSlot);
            p = q;
        }
    }
}

// Sorts the gathered names in place, applies the "DEFAULT" rule and bounds each
// name to 24 characters (a longer one is cut). false when memory for the
// references cannot be had.
bool sortAndStore(RecordBlock& names, size_t* peakBytes) {
    const int32_t count = names.count();
    auto* order = static_cast<int32_t*>(std::malloc(static_cast<size_t>(count) * sizeof(int32_t)));
    if (order == nullptr) return false;
    const size_t withReferences = names.bytesHeld() + static_cast<size_t>(count) * sizeof(int32_t);
    if (withReferences > *peakBytes) *peakBytes = withReferences;
    for (int32_t i = 0; i < count; ++i) order[i] = i;
    NameOrder sorted(names, order);
    sorted.combSort(count);
    sorted.defaultFirst(count);
    arrange(names, order, count);
    std::free(order);
    for (int32_t i = 0; i < count; ++i) {
        std::memset(names.record(i) + kListNameLength, 0, kNameSlot - kListNameLength);
    }
    return true;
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
    size_t peakBytes = gathered.peakBytes();
    gathered.shrinkToFit();
    // A single name is kept as received, whatever its length.
    if (context.recordCount >= 2 && !sortAndStore(gathered, &peakBytes)) {
        *error = rc::kNoMemory;
        return 0;
    }
    ListState& state = listState();
    state.lastGatherPeakBytes = peakBytes;
    keepList(state.hostDefinitionCache, gathered, context);
    return 1;
}

extern "C" int32_t TVBASE_CALL tvbase_GetVBHostDefData(HostDefinitionName* names, int16_t maxCount,
                                                       int16_t index, int16_t* delivered) {
    deliverPage(listState().hostDefinitionCache, names, maxCount, index, delivered);
    return 1;
}
