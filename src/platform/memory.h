// Memory regions for large lists (memory.cpp in each backend).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tvbase::platform {

// A list of megabytes taken from the heap is faulted in page by page (4 KiB) each
// time the heap has given its pages back, and whether it has is the heap's
// business. A region is taken from the system instead: address space reserved at
// once, committed as the list grows, in large pages where the system has them
// (Linux: 2 MiB transparent huge pages), so that its cost is the same for every
// list. Sizes and offsets are rounded up to kRegionStep; a new region reads as
// zero where it was never written.
inline constexpr size_t kRegionStep = size_t{2} << 20;
inline constexpr size_t roundToRegionStep(size_t bytes) {
    return (bytes + kRegionStep - 1) / kRegionStep * kRegionStep;
}
// The address space, nothing usable yet; null when it cannot be had.
void* reserveRegion(size_t bytes);
// Makes [at, at + bytes) of a reserved region usable; false when memory cannot
// be had. at must be a multiple of kRegionStep from the region's start.
bool commitRegion(void* at, size_t bytes);
void releaseRegion(void* base, size_t bytes);
// Tells the system that the first bytes of a region hold nothing of value: it
// may take their pages back when it needs memory (they then read as zero), or
// leave them as they are. false where the system offers no such thing cheaply,
// and the region should rather be released.
bool discardRegion(void* base, size_t bytes);

}  // namespace tvbase::platform
