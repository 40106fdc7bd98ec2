// POSIX backend: memory regions for large lists.
#include "platform/memory.h"

#include <sys/mman.h>

#include <cstdint>

namespace tvbase::platform {

void* reserveRegion(size_t bytes) {
    const size_t size = roundToRegionStep(bytes);
    if (size == 0 || size > SIZE_MAX - kRegionStep) return nullptr;
    // One step more than asked for, so that the region can start on a step: a
    // huge page needs an aligned 2 MiB inside one mapping.
    void* mapped = ::mmap(nullptr, size + kRegionStep, PROT_NONE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<uintptr_t>(mapped);
    const uintptr_t aligned = (start + kRegionStep - 1) / kRegionStep * kRegionStep;
    if (aligned > start) ::munmap(mapped, aligned - start);
    const uintptr_t end = start + size + kRegionStep;
    if (end > aligned + size)
        ::munmap(reinterpret_cast<void*>(aligned + size), end - aligned - size);
    void* region = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
    ::madvise(region, size, MADV_HUGEPAGE);  // a request; without it, small pages
#endif
    return region;
}

bool commitRegion(void* at, size_t bytes) {
    return ::mprotect(at, roundToRegionStep(bytes), PROT_READ | PROT_WRITE) == 0;
}

void releaseRegion(void* base, size_t bytes) {
    if (base != nullptr) ::munmap(base, roundToRegionStep(bytes));
}

bool discardRegion(void* base, size_t bytes) {
#ifdef MADV_FREE
    return bytes == 0 || ::madvise(base, roundToRegionStep(bytes), MADV_FREE) == 0;
#else
    (void)base;
    (void)bytes;
    return false;
#endif
}

}  // namespace tvbase::platform
