// Registry values under HKEY_LOCAL_MACHINE (registry.cpp in each backend).
#pragma once

#include <cstdint>

namespace tvbase::platform {

// The registry value of HKEY_LOCAL_MACHINE\key\name read into data (RegOpenKeyExA
// with KEY_READ, RegQueryValueExA, RegCloseKey). Returns 0 with *size set, or a
// Win32 error: 2 for a missing key or value, 234 when the value is longer than *size.
// openFailed tells which step failed.
long regQueryLocalMachineValue(const char* key, const char* name, uint8_t* data, uint32_t* size,
                               bool* openFailed);

}  // namespace tvbase::platform
