// The library's profile file (profile.cpp in each backend).
#pragma once

#include <cstdint>

namespace tvbase::platform {

// The library's own profile file and the section its settings are read from.
inline constexpr const char* kProfileFile = "zavirud.ini";
inline constexpr const char* kProfileSection = "ZAVIRUD";
// GetPrivateProfileIntA for a file named without a folder (Windows: its default
// place; Linux: $TVBASE_PROFILE_DIR, else /etc/tvbase).
unsigned getPrivateProfileInt(const char* section, const char* key, int defaultValue,
                              const char* fileName);
// GetPrivateProfileStringA, same places; returns the characters copied.
uint32_t getPrivateProfileString(const char* section, const char* key, const char* defaultValue,
                                 char* output, uint32_t size, const char* fileName);

}  // namespace tvbase::platform
