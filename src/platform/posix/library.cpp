// POSIX backend: plug-in libraries. "tvsspi.dll" is looked for as libtvsspi.so in
// the directory of the module that holds this code (libtvbase.so, or the program
// that links the library statically), then on the default search path. Never the
// current directory.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace tvbase::platform {
namespace {

// "tvsspi.dll" -> "libtvsspi.so"
bool sharedObjectName(const char* fileName, char* out, size_t size) {
    size_t length = std::strlen(fileName);
    if (length > 4 && strcasecmp(fileName + length - 4, ".dll") == 0) length -= 4;
    if (length == 0 || std::memchr(fileName, '/', length) != nullptr) return false;
    const int written = std::snprintf(out, size, "lib%.*s.so", static_cast<int>(length), fileName);
    return written > 0 && static_cast<size_t>(written) < size;
}

}  // namespace

void* loadPluginLibrary(const char* fileName) {
    if (fileName == nullptr) return nullptr;
    char name[256];
    if (!sharedObjectName(fileName, name, sizeof name)) return nullptr;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&loadPluginLibrary), &info) != 0 &&
        info.dli_fname != nullptr) {
        const char* slash = std::strrchr(info.dli_fname, '/');
        if (slash != nullptr) {
            char path[4096];
            const int written =
                std::snprintf(path, sizeof path, "%.*s/%s",
                              static_cast<int>(slash - info.dli_fname), info.dli_fname, name);
            if (written > 0 && static_cast<size_t>(written) < sizeof path) {
                if (void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL)) return handle;
            }
        }
    }
    // A bare name (no slash) makes dlopen use the default search path only.
    return dlopen(name, RTLD_NOW | RTLD_LOCAL);
}

void* getProcAddress(void* library, const char* name) {
    return library != nullptr ? dlsym(library, name) : nullptr;
}

void freeLibrary(void* library) {
    if (library != nullptr) dlclose(library);
}

}  // namespace tvbase::platform
