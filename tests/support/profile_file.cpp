#include "support/profile_file.h"

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tvbase::test {

std::string scratchDirectory() {
#ifdef _WIN32
    const int pid = _getpid();
#else
    const int pid = getpid();
#endif
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("tvbase-scratch-" + std::to_string(pid));
    std::filesystem::create_directories(dir);
    return dir.string();
}

void setEnvironment(const char* name, const char* value) {
#ifdef _WIN32
    _putenv_s(name, value == nullptr ? "" : value);
#else
    if (value == nullptr) {
        unsetenv(name);
    } else {
        setenv(name, value, 1);
    }
#endif
}

DefaultProfile::DefaultProfile() {
#ifdef _WIN32
    char dir[MAX_PATH];
    const UINT length = GetWindowsDirectoryA(dir, sizeof dir);
    path_ = std::string(dir, length) + "\\zavirud.ini";
#else
    const std::string dir = scratchDirectory();
    setEnvironment("TVBASE_PROFILE_DIR", dir.c_str());
    path_ = dir + "/zavirud.ini";
#endif
    std::ifstream in(path_, std::ios::binary);
    if (in) {
        std::ostringstream content;
        content << in.rdbuf();
        saved_ = content.str();
        hadFile_ = true;
    }
    remove();
}

DefaultProfile::~DefaultProfile() {
    if (hadFile_) {
        write(saved_);
    } else {
        remove();
    }
}

void DefaultProfile::write(const std::string& content) {
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << content;
}

void DefaultProfile::remove() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

}  // namespace tvbase::test
