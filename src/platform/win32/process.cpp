// Win32 backend: the process user, environment, clock and wiping.
#include <windows.h>

#include <ctime>

#include "platform/platform.h"

namespace tvbase::platform {

bool getUserName(char* buffer, uint32_t* size) {
    if (buffer == nullptr || size == nullptr) return false;
    DWORD length = *size;
    const BOOL ok = ::GetUserNameA(buffer, &length);
    *size = length;
    return ok != FALSE;
}

bool getEnvironmentVariable(const char* name, char* output, uint32_t size) {
    if (output == nullptr || size == 0) return false;
    const DWORD length = ::GetEnvironmentVariableA(name, output, size);
    // A result of size or more means the buffer was too small (nothing written).
    return length > 0 && length < size;
}

int64_t calendarSeconds() {
    return static_cast<int64_t>(std::time(nullptr));
}

void secureZero(void* data, size_t length) {
    if (data != nullptr) ::SecureZeroMemory(data, length);
}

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
