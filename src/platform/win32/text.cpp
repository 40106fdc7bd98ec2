// Win32 backend: ANSI text services.
#include <windows.h>

#include "platform/platform.h"

namespace tvbase::platform {

int compareNoCase(const char* a, const char* b) {
    return ::lstrcmpiA(a, b);
}

// The user locale's order is Windows' own; no shortcut to it is taken here, so
// every comparison goes to lstrcmpiA.
NoCasePrefix compareNoCasePrefix(const char*) {
    return {0, 0};
}

}  // namespace tvbase::platform
