#include "data_dir.h"

#include <system_error>

#ifdef _WIN32
#include <windows.h>

#include <string>
#endif

#ifndef TVBASE_DATA_FROM_BINDIR
#error "TVBASE_DATA_FROM_BINDIR (the data directory relative to the programs') is set by the build"
#endif

namespace tvbase::data_dir {
namespace {

std::filesystem::path programPath() {
#ifdef _WIN32
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        // A full buffer means the name was cut: try again with more room.
        if (n < buffer.size()) {
            buffer.resize(n);
            return std::filesystem::path(buffer);
        }
        if (buffer.size() >= 32768) return {};
        buffer.resize(buffer.size() * 2);
    }
#else
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    return path;
#endif
}

}  // namespace

std::filesystem::path dataDirectory() {
    const std::filesystem::path program = programPath();
    if (program.empty() || !program.has_parent_path()) return {};
    return (program.parent_path() / TVBASE_DATA_FROM_BINDIR).lexically_normal();
}

std::filesystem::path dataFile(std::string_view relative) {
    std::filesystem::path directory = dataDirectory();
    if (directory.empty()) return {};
    return directory / std::filesystem::path(relative);
}

std::filesystem::path programFile(std::string_view name, std::string_view buildFolder) {
    const std::filesystem::path program = programPath();
    if (program.empty() || !program.has_parent_path()) return {};
    const std::filesystem::path here = program.parent_path();
    for (const std::filesystem::path& candidate :
         {here / std::filesystem::path(name),
          (here / ".." / std::filesystem::path(buildFolder) / std::filesystem::path(name))
              .lexically_normal()}) {
        std::error_code error;
        if (std::filesystem::is_regular_file(candidate, error)) return candidate;
    }
    return {};
}

}  // namespace tvbase::data_dir
