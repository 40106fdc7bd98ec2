#include "queries/list_memory.h"

#include <mutex>
#include <new>

#include "platform/platform.h"

namespace tvbase {

namespace {

// A few regions at most, and no more bytes than a long host information list
// and the host definition list's own take twice over: enough for one list after
// another, little beside the lists themselves.
constexpr int kCachedRegions = 6;
constexpr size_t kMostCachedBytes = size_t{48} << 20;

struct RegionCache {
    std::mutex lock;
    ListRegion regions[kCachedRegions];
    size_t bytes = 0;
};

// Never destroyed: the process state's caches give their regions back from
// their own destructors at exit, which may run after any destructor of ours.
// What the cache holds then goes with the process. Null (nothing cached) when
// even this could not be had.
RegionCache* regionCache() {
    static RegionCache* const regions = new (std::nothrow) RegionCache;
    return regions;
}

}  // namespace

ListRegion takeListRegion(size_t bytes) {
    const size_t size = platform::roundToRegionStep(bytes);
    if (size == 0) return {};
    if (RegionCache* all = regionCache(); all != nullptr) {
        std::lock_guard<std::mutex> guard(all->lock);
        for (ListRegion& region : all->regions) {
            if (region.base != nullptr && region.bytes == size) {
                const ListRegion found = region;
                region = {};
                all->bytes -= size;
                return found;
            }
        }
    }
    ListRegion region;
    region.base = platform::reserveRegion(size);
    if (region.base != nullptr) region.bytes = size;
    return region;
}

bool commitListRegion(ListRegion& region, size_t bytes) {
    const size_t upTo = platform::roundToRegionStep(bytes);
    if (region.base == nullptr || upTo > region.bytes) return false;
    if (upTo <= region.committed) return true;
    if (!platform::commitRegion(static_cast<char*>(region.base) + region.committed,
                                upTo - region.committed)) {
        return false;
    }
    region.committed = upTo;
    return true;
}

void giveBackListRegion(ListRegion& region) {
    if (region.base == nullptr) return;
    RegionCache* all = regionCache();
    if (all != nullptr && platform::discardRegion(region.base, region.committed)) {
        std::lock_guard<std::mutex> guard(all->lock);
        if (all->bytes + region.bytes <= kMostCachedBytes) {
            for (ListRegion& slot : all->regions) {
                if (slot.base == nullptr) {
                    slot = region;
                    all->bytes += region.bytes;
                    region = {};
                    return;
                }
            }
        }
    }
    platform::releaseRegion(region.base, region.bytes);
    region = {};
}

}  // namespace tvbase
