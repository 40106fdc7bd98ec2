// Win32 backend: ANSI text services.
#include "platform/text.h"

#include <windows.h>

namespace tvbase::platform {

int compareNoCase(const char* a, const char* b) {
    return ::lstrcmpiA(a, b);
}

// The locale's keys are the system's: a caller keeps what it needs to compare
// texts the plain way should one fail.
const bool kNoCaseSortKeyNeverFails = false;

// The user locale's sort key, which orders as CompareStringA with the same flags,
// that is as lstrcmpiA does.
int noCaseSortKey(const char* text, int length, uint8_t* key, int capacity) {
    if (text == nullptr) {
        text = "";
        length = -1;
    }
    return ::LCMapStringA(LOCALE_USER_DEFAULT, LCMAP_SORTKEY | NORM_IGNORECASE, text, length,
                          reinterpret_cast<char*>(key), capacity);
}

}  // namespace tvbase::platform
