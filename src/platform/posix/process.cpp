// POSIX backend: the process user, environment, clock and wiping.
#include <pwd.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/platform.h"

namespace tvbase::platform {

// Answers queries about the effective user, the environment and the time, wipes memory, and
// manages large address regions in stages. reserveRegion obtains addresses that cannot be accessed
// yet, commitRegion makes a part readable and writable, discardRegion gives up contents but keeps
// the mapping, and releaseRegion unmaps. The region calls round sizes with roundToRegionStep, so
// callers can pass the same byte count throughout.
bool getUserName(char* buffer, uint32_t* size) {
    if (buffer == nullptr || size == nullptr) return false;
    char scratch[4096];
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, scratch, sizeof scratch, &found) != 0 || found == nullptr ||
        found->pw_name == nullptr) {
        return false;
    }
    const size_t needed = std::strlen(found->pw_name) + 1;
    if (needed > *size) {
        // GetUserNameA reports the size it would need and fails.
        *size = static_cast<uint32_t>(needed);
        return false;
    }
    std::memcpy(buffer, found->pw_name, needed);
    *size = static_cast<uint32_t>(needed);
    return true;
}

// A variable set to an empty string succeeds; one that does not fit with its NUL fails and leaves
// output untouched.
bool getEnvironmentVariable(const char* name, char* output, uint32_t size) {
    const char* value = std::getenv(name);
    if (value == nullptr || output == nullptr) return false;
    const size_t length = std::strlen(value);
    if (length + 1 > size) return false;
    std::memcpy(output, value, length + 1);
    return true;
}

int64_t calendarSeconds() {
    return static_cast<int64_t>(std::time(nullptr));
}

void secureZero(void* data, size_t length) {
    // Unlike a plain memset, explicit_bzero is not optimised away when the data is never read
    // again.
    if (data != nullptr) explicit_bzero(data, length);
}

void* reserveRegion(size_t bytes) {
    const size_t size = roundToRegionStep(bytes);
    // The upper bound keeps size + kRegionStep from wrapping around.
    if (size == 0 || size > SIZE_MAX - kRegionStep) return nullptr;
    // One step more than asked for, so that the region can start on a step: a
    // huge page needs an aligned 2 MiB inside one mapping.
    void* mapped = ::mmap(nullptr, size + kRegionStep, PROT_NONE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<uintptr_t>(mapped);
    const uintptr_t aligned = (start + kRegionStep - 1) / kRegionStep * kRegionStep;
    // The head cut here and the tail cut below add up to exactly one step, leaving size bytes from
    // the aligned start.
    if (aligned > start) ::munmap(mapped, aligned - start);
    const uintptr_t end = start + size + kRegionStep;
    if (end > aligned + size) ::munmap(reinterpret_cast<void*>(aligned + size), end - aligned - size);
    void* region = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
    ::madvise(region, size, MADV_HUGEPAGE);  // a request; without it, small pages
#endif
    return region;
}

bool commitRegion(void* at, size_t bytes) {
    // mprotect needs a page-aligned address.
    return ::mprotect(at, roundToRegionStep(bytes), PROT_READ | PROT_WRITE) == 0;
}

void releaseRegion(void* base, size_t bytes) {
    if (base != nullptr) ::munmap(base, roundToRegionStep(bytes));
}

bool discardRegion(void* base, size_t bytes) {
#ifdef MADV_FREE
    // The kernel may take the pages later, so until they are rewritten a read can find old data or
    // zeros.
    return bytes == 0 || ::madvise(base, roundToRegionStep(bytes), MADV_FREE) == 0;
#else
    (void)base;
    (void)bytes;
    return false;
#endif
}

}  // namespace tvbase::platform
