// Win32 backend: ANSI text services.
#include <windows.h>

#include "platform/platform.h"

namespace tvbase::platform {

int compareNoCase(const char* a, const char* b) {
    return ::lstrcmpiA(a, b);
}

}  // namespace tvbase::platform
