/*
 * Keeps the last noted byte count in one atomic that threads share.
 */
#include "queries/list_measures.h"

#ifdef TVBASE_LIST_MEASURES
#include <atomic>

namespace tvbase::measures {

namespace {
std::atomic<size_t> gatherPeak{0};
}  // namespace

void noteGatherPeak(size_t bytes) {
    // Overwrites instead of keeping a maximum: 900 then 400 leaves 400.
    gatherPeak.store(bytes, std::memory_order_relaxed);
}

size_t lastGatherPeakBytes() {
    return gatherPeak.load(std::memory_order_relaxed);
}

void reset() {
    gatherPeak.store(0, std::memory_order_relaxed);
}

}  // namespace tvbase::measures
#endif
