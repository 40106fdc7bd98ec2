// POSIX backend: the process user, environment, clock and wiping.
#include "platform/process.h"

#include <pwd.h>
#include <string.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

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

void removeEnvironmentVariable(const char* name) {
    // getenv's answer points into the block the process was started with (or
    // a copy setenv made): overwritten there, it is gone from the block that
    // /proc/PID/environ shows as well.
    if (char* value = std::getenv(name)) secureZero(value, std::strlen(value));
    ::unsetenv(name);
}

int64_t calendarSeconds() {
    return static_cast<int64_t>(std::time(nullptr));
}

int64_t monotonicMilliseconds() {
    timespec at{};
    ::clock_gettime(CLOCK_MONOTONIC, &at);
    return static_cast<int64_t>(at.tv_sec) * 1000 + at.tv_nsec / 1000000;
}

void secureZero(void* data, size_t length) {
    // Unlike a plain memset, explicit_bzero is not optimised away when the data is never read
    // again.
    if (data != nullptr) explicit_bzero(data, length);
}

}  // namespace tvbase::platform
