// The integrated sign-on plug-in: loading it and calling its entry point
// (library.cpp in each backend).
#pragma once

#include <cstdint>

namespace tvbase::platform {

// Loads a plug-in by its Windows file name ("tvsspi.dll") from trusted places only,
// never the current directory (Windows: the application and system directories;
// Linux: lib<name>.so beside libtvbase.so, then the default search path).
void* loadPluginLibrary(const char* fileName);
void* getProcAddress(void* library, const char* name);
void freeLibrary(void* library);

// Calls the integrated sign-on entry point found in a plug-in with (socket,
// waitTime, answer) and returns its result. The entry point is meant to be
// __stdcall, but nothing obliges a plug-in to it: one built __cdecl leaves its 12
// bytes of arguments on the stack. The Win32 backend restores the stack pointer
// it had before the call, so either convention returns cleanly.
int32_t callPluginEntry(void* entry, uint32_t socket, int32_t waitTime, void* answer);

}  // namespace tvbase::platform
