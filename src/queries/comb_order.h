// The order callers get, as the comb sort makes it: the reference that the
// packed sort must agree with, and what the list falls back on when a name has
// no sort key.
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>

#include "queries/record_block.h"

namespace tvbase::ordering {

// The comb sort over ranks (equal for equal keys, -1 for an empty name, which is
// never out of order with anything), in received order.
struct Ranked {
    int32_t rank;
    int32_t slot;
};

template <typename OutOfOrder>
void combSort(Ranked* items, int32_t count, OutOfOrder outOfOrder) {
    int32_t gap = count;
    bool swapped = true;
    while (gap > 1 || swapped) {
        gap = (gap * 10 + 3) / 13;
        if (gap == 0) gap = 1;
        if (gap == 9 || gap == 10) gap = 11;
        swapped = false;
        for (int32_t i = 0; i + gap < count; ++i) {
            if (outOfOrder(items[i], items[i + gap])) {
                std::swap(items[i], items[i + gap]);
                swapped = true;
            }
        }
    }
}

// The first name equal to "DEFAULT" (in any case) to the front, the names before
// it one place back in their order.
template <typename IsDefault>
void defaultFirst(int32_t* order, int32_t count, IsDefault isDefault) {
    if (isDefault(order[0])) return;
    for (int32_t k = 1; k < count; ++k) {
        if (isDefault(order[k])) {
            const int32_t moved = order[k];
            std::memmove(order + 1, order, static_cast<size_t>(k) * sizeof(int32_t));
            order[0] = moved;
            return;
        }
    }
}

}  // namespace tvbase::ordering

namespace tvbase {

// The same order by the comb sort itself, comparing the names with compareNoCase
// pass after pass, over whole names in 128-byte records, in place (each then cut
// to kListNameLength characters and zero-filled behind). The list falls back on
// it when a name has no sort key; tests compare the fast order with it. false
// (the names as they were) when memory for the sort cannot be had.
bool orderHostDefinitionsPlainly(RecordBlock& names);

}  // namespace tvbase
