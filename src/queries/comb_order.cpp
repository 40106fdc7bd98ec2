#include "queries/comb_order.h"

#include <new>

#include "platform/platform.h"
#include "queries/name_keys.h"

namespace tvbase {

using namespace ordering;

namespace {

// Puts the name from `from`, bounded to 24 characters, into slot `to` (which may
// be the same) and zeroes the rest of the slot, key bytes included.
void placeName(RecordBlock& names, int32_t to, const uint8_t* from) {
    uint8_t* slot = names.record(to);
    const size_t length = strnlen(reinterpret_cast<const char*>(from), kListNameLength);
    if (slot != from) std::memcpy(slot, from, length);
    std::memset(slot + length, 0, kWireName - length);
}

// Moves the names into order in place, one cycle of the permutation at a time:
// position p is to hold the name now at slot order[p]. Only what a name keeps
// in a list travels. order is used up.
void storeInOrder(RecordBlock& names, int32_t* order) {
    uint8_t held[kWireName] = {};
    for (int32_t start = 0; start < names.count(); ++start) {
        if (order[start] < 0) continue;
        if (order[start] == start) {
            placeName(names, start, names.record(start));
            order[start] = -1;
            continue;
        }
        std::memcpy(held, names.record(start), kListNameLength);
        int32_t at = start;
        for (;;) {
            const int32_t from = order[at];
            order[at] = -1;  // placed
            if (from == start) {
                placeName(names, at, held);
                break;
            }
            placeName(names, at, names.record(from));
            at = from;
        }
    }
}

}  // namespace

bool orderHostDefinitionsPlainly(RecordBlock& names) {
    const int32_t count = names.count();
    auto* ranked = new (std::nothrow) Ranked[static_cast<size_t>(count)];
    auto* order = new (std::nothrow) int32_t[static_cast<size_t>(count)];
    const bool ok = ranked != nullptr && order != nullptr;
    if (ok) {
        auto nameAt = [&](int32_t slot) {
            return reinterpret_cast<const char*>(names.record(slot));
        };
        for (int32_t slot = 0; slot < count; ++slot) ranked[slot] = {0, slot};
        combSort(ranked, count, [&](const Ranked& a, const Ranked& b) {
            const char* x = nameAt(a.slot);
            const char* y = nameAt(b.slot);
            return x[0] != '\0' && y[0] != '\0' && platform::compareNoCase(x, y) > 0;
        });
        for (int32_t i = 0; i < count; ++i) order[i] = ranked[i].slot;
        defaultFirst(order, count, [&](int32_t slot) {
            return platform::compareNoCase(nameAt(slot), kDefaultName) == 0;
        });
        storeInOrder(names, order);
    }
    delete[] ranked;
    delete[] order;
    return ok;
}

}  // namespace tvbase
