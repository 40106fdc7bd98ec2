// Win32 backend: registry values under HKEY_LOCAL_MACHINE.
#include "platform/registry.h"

#include <windows.h>

namespace tvbase::platform {

// openFailed tells a key that could not be opened from a failed value query, since both can return
// the same error code.
long regQueryLocalMachineValue(const char* key, const char* name, uint8_t* data, uint32_t* size,
                               bool* openFailed) {
    if (openFailed != nullptr) *openFailed = false;
    HKEY handle = nullptr;
    const LONG opened = ::RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &handle);
    if (opened != ERROR_SUCCESS) {
        if (openFailed != nullptr) *openFailed = true;
        return opened;
    }
    DWORD length = size != nullptr ? *size : 0;
    const LONG queried = ::RegQueryValueExA(handle, name, nullptr, nullptr, data,
                                            size != nullptr ? &length : nullptr);
    // Copied back on failure too: when data is too small, the query returns ERROR_MORE_DATA and
    // the size it needs.
    if (size != nullptr) *size = length;
    ::RegCloseKey(handle);
    return queried;
}

}  // namespace tvbase::platform
