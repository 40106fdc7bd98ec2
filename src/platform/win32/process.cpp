// Win32 backend: the process user, environment, clock and wiping.
#include "platform/process.h"

#include <windows.h>

#include <ctime>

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

void removeEnvironmentVariable(const char* name) {
    ::SetEnvironmentVariableA(name, nullptr);
}

int64_t calendarSeconds() {
    return static_cast<int64_t>(std::time(nullptr));
}

int64_t monotonicMilliseconds() {
    return static_cast<int64_t>(::GetTickCount64());
}

void secureZero(void* data, size_t length) {
    if (data != nullptr) ::SecureZeroMemory(data, length);
}

}  // namespace tvbase::platform
