// The regions of the system's (platform.h) that long lists and their sorting
// take their memory from. A region given back is kept for the next list that
// needs one of its size, its pages marked as free for the system to take back
// under pressure (where the system can do that), so that a list after a list
// neither maps, faults in nor zeroes its memory again, and unmapping a region
// does not stop the process's other threads to flush their address caches.
#pragma once

#include <cstddef>

namespace tvbase {

struct ListRegion {
    void* base = nullptr;
    size_t bytes = 0;      // rounded up to platform::kRegionStep
    size_t committed = 0;  // bytes from base made usable so far
};

// A region of at least bytes, from those kept or reserved anew; base null when
// none can be had. What it holds is not defined.
ListRegion takeListRegion(size_t bytes);
// Makes the region usable up to bytes from its start; false when memory
// cannot be had.
bool commitListRegion(ListRegion& region, size_t bytes);
// Gives a region back: kept for a later list when there is room, else released.
void giveBackListRegion(ListRegion& region);

}  // namespace tvbase
