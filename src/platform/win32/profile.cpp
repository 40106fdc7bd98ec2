// Win32 backend: profile files in Windows' own place for a bare file name.
#include "platform/profile.h"

#include <windows.h>

namespace tvbase::platform {

unsigned getPrivateProfileInt(const char* section, const char* key, int defaultValue,
                              const char* fileName) {
    return ::GetPrivateProfileIntA(section, key, defaultValue, fileName);
}

uint32_t getPrivateProfileString(const char* section, const char* key, const char* defaultValue,
                                 char* output, uint32_t size, const char* fileName) {
    return ::GetPrivateProfileStringA(section, key, defaultValue, output, size, fileName);
}

}  // namespace tvbase::platform
