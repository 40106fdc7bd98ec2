// Win32 backend: ANSI text services.
#include <windows.h>

#include "platform/platform.h"

namespace tvbase::platform {

int compareNoCase(const char* a, const char* b) {
    return ::lstrcmpiA(a, b);
}

// The user locale's sort key, which orders as CompareStringA with the same flags,
// that is as lstrcmpiA does.
int noCaseSortKey(const char* text, uint8_t* key, int capacity) {
    return ::LCMapStringA(LOCALE_USER_DEFAULT, LCMAP_SORTKEY | NORM_IGNORECASE, text ? text : "",
                          -1, reinterpret_cast<char*>(key), capacity);
}

}  // namespace tvbase::platform
