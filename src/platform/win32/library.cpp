// Win32 backend: plug-in libraries, from the application and system directories
// only. A bare LoadLibraryA would also search the current directory, where anyone
// who can drop a file could have their code run inside the client.
#include "platform/library.h"

#include <windows.h>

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

#if defined(__i386__)

// The entry point is called from a small routine that keeps its own stack
// pointer in ebp (which both conventions preserve), pushes the three arguments,
// calls, and then takes the stack pointer back from ebp: a __stdcall entry has
// popped its arguments, a __cdecl one has not, and neither leaves the stack off.
// The stack is 16-byte aligned at the call, which is what GCC-built code
// assumes and more than MSVC-built code needs. No exception crosses the call (a
// plug-in is a C interface), so the routine carries no unwind information.
extern "C" int32_t pluginEntryCall(void* entry, uint32_t socket, int32_t waitTime,
                                   void* answer) __asm__("tvbase_plugin_entry_call");

__asm__(
    ".text\n"
    ".p2align 4\n"
    "tvbase_plugin_entry_call:\n"
    "    pushl %ebp\n"
    "    movl  %esp, %ebp\n"  // 8(%ebp) entry, 12 socket, 16 waitTime, 20 answer
    "    andl  $-16, %esp\n"
    "    subl  $4, %esp\n"  // with the three arguments: aligned at the call
    "    pushl 20(%ebp)\n"
    "    pushl 16(%ebp)\n"
    "    pushl 12(%ebp)\n"
    "    call  *8(%ebp)\n"
    "    movl  %ebp, %esp\n"  // whatever the entry point popped
    "    popl  %ebp\n"
    "    ret\n");

int32_t callPluginEntry(void* entry, uint32_t socket, int32_t waitTime, void* answer) {
    return pluginEntryCall(entry, socket, waitTime, answer);
}

#else

// One calling convention only on 64-bit Windows: the caller owns the argument area.
int32_t callPluginEntry(void* entry, uint32_t socket, int32_t waitTime, void* answer) {
    using Entry = int32_t(__stdcall*)(uint32_t, int32_t, void*);
    return reinterpret_cast<Entry>(entry)(socket, waitTime, answer);
}

#endif

}  // namespace tvbase::platform
