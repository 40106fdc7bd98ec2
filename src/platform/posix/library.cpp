// POSIX backend: plug-in libraries. "tvsspi.dll" is looked for as libtvsspi.so in
// the directory of the module that holds this code (libtvbase.so, or the program
// that links the library statically), then on the default search path. Never the
// current directory, not even through a relative program name.
#include "platform/library.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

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

// The directory of the module holding this code, as an absolute path. For the
// main program dladdr reports the name it was started by, which may be relative
// and would then be read against the current directory; the kernel's link to
// the executable is used instead. A relative path that remains is not used.
bool moduleDirectory(char* out, size_t size) {
    Dl_info info{};
    link_map* map = nullptr;
    if (dladdr1(reinterpret_cast<void*>(&moduleDirectory), &info, reinterpret_cast<void**>(&map),
                RTLD_DL_LINKMAP) == 0) {
        return false;
    }
    char executable[4096];
    const char* file =
        map != nullptr && map->l_name != nullptr && map->l_name[0] != '\0' ? map->l_name : nullptr;
    if (file == nullptr) {
        const ssize_t length = readlink("/proc/self/exe", executable, sizeof executable - 1);
        if (length <= 0) return false;
        executable[length] = '\0';
        file = executable;
    }
    const char* slash = std::strrchr(file, '/');
    if (file[0] != '/' || slash == nullptr) return false;
    const size_t length = static_cast<size_t>(slash - file);
    if (length + 1 > size) return false;
    std::memcpy(out, file, length);
    out[length] = '\0';
    return true;
}

}  // namespace

void* loadPluginLibrary(const char* fileName) {
    if (fileName == nullptr) return nullptr;
    char name[256];
    if (!sharedObjectName(fileName, name, sizeof name)) return nullptr;
    char dir[4096];
    if (moduleDirectory(dir, sizeof dir)) {
        char path[4096];
        const int written = std::snprintf(path, sizeof path, "%s/%s", dir, name);
        if (written > 0 && static_cast<size_t>(written) < sizeof path) {
            if (void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL)) return handle;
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

// A Linux plug-in has the platform's one C calling convention.
int32_t callPluginEntry(void* entry, uint32_t socket, int32_t waitTime, void* answer) {
    using Entry = int32_t (*)(uint32_t, int32_t, void*);
    return reinterpret_cast<Entry>(entry)(socket, waitTime, answer);
}

}  // namespace tvbase::platform
