// Win32 backend: memory regions for large lists.
#include "platform/memory.h"

#include <windows.h>

namespace tvbase::platform {

// Reserved address space costs nothing; committed pages count against the
// system's commit limit, so they are committed only as the list grows.
void* reserveRegion(size_t bytes) {
    const size_t size = roundToRegionStep(bytes);
    if (size == 0) return nullptr;
    return ::VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
}

bool commitRegion(void* at, size_t bytes) {
    return ::VirtualAlloc(at, roundToRegionStep(bytes), MEM_COMMIT, PAGE_READWRITE) != nullptr;
}

void releaseRegion(void* base, size_t) {
    if (base != nullptr) ::VirtualFree(base, 0, MEM_RELEASE);
}

// MEM_RESET would keep the pages committed, charged against the system's commit
// limit while nobody uses them; a region is released instead.
bool discardRegion(void*, size_t) {
    return false;
}

}  // namespace tvbase::platform
