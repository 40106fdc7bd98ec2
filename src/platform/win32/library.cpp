// Win32 backend: plug-in libraries, from the application and system directories
// only. A bare LoadLibraryA would also search the current directory, where anyone
// who can drop a file could have their code run inside the client.
#include <windows.h>

#include "platform/platform.h"

#ifndef LOAD_LIBRARY_SEARCH_DEFAULT_DIRS
#define LOAD_LIBRARY_SEARCH_DEFAULT_DIRS 0x00001000
#endif

namespace tvbase::platform {

void* loadPluginLibrary(const char* fileName) {
    if (fileName == nullptr) return nullptr;
    return reinterpret_cast<void*>(
        ::LoadLibraryExA(fileName, nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS));
}

void* getProcAddress(void* library, const char* name) {
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), name));
}

void freeLibrary(void* library) {
    if (library != nullptr) ::FreeLibrary(static_cast<HMODULE>(library));
}

}  // namespace tvbase::platform
