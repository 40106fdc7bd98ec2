/*
 * Creates scratch directories and puts files back after a test changed them. DefaultProfile builds
 * on both: it settles where the profile file lives, has a KeptFile save what is there, and only
 * then removes it, so a test begins without one. Clean-up runs in destructors and uses the
 * error_code overloads for removal, so a failed removal does not throw.
 */
#include "support/profile_file.h"

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

namespace tvbase::test {

ScratchDirectory::ScratchDirectory() {
#ifdef _WIN32
    const int pid = _getpid();
#else
    const int pid = getpid();
#endif
    // Shared by the whole process and atomic, so objects made at the same time on different
    // threads get different numbers. The process id keeps parallel test processes apart.
    static std::atomic<int> made{0};
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    // A name no other test process uses; one left by a process that died is
    // passed over rather than shared.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::filesystem::path dir =
            base / ("tvbase-scratch-" + std::to_string(pid) + "-" + std::to_string(made++));
        std::error_code error;
        // Returns false both on an error and when the directory already exists. Either way the
        // next attempt takes the next number.
        if (std::filesystem::create_directory(dir, error)) {
            path_ = dir.string();
            return;
        }
    }
    std::fprintf(stderr, "no scratch directory could be made in %s\n", base.string().c_str());
    std::abort();
}

ScratchDirectory::~ScratchDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string ScratchDirectory::file(const std::string& name) const {
    return (std::filesystem::path(path_) / name).string();
}

void setEnvironment(const char* name, const char* value) {
#ifdef _WIN32
    // On Windows an empty value removes the variable.
    _putenv_s(name, value == nullptr ? "" : value);
#else
    if (value == nullptr) {
        unsetenv(name);
    } else {
        setenv(name, value, 1);
    }
#endif
}

KeptFile::KeptFile(std::string path) : path_(std::move(path)) {
    // Binary mode here and in the destructor keeps line endings byte for byte. hadFile_ tells an
    // empty file, which is written back empty, from a missing one, which is removed again.
    std::ifstream in(path_, std::ios::binary);
    if (in) {
        std::ostringstream content;
        content << in.rdbuf();
        saved_ = content.str();
        hadFile_ = true;
    }
}

KeptFile::~KeptFile() {
    if (hadFile_) {
        std::ofstream(path_, std::ios::binary | std::ios::trunc) << saved_;
    } else {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
}

DefaultProfile::DefaultProfile() {
#ifdef _WIN32
    char dir[MAX_PATH];
    const UINT length = GetWindowsDirectoryA(dir, sizeof dir);
    kept_ = std::make_unique<KeptFile>(std::string(dir, length) + "\\zavirud.ini");
#else
    scratch_ = std::make_unique<ScratchDirectory>();
    setEnvironment("TVBASE_PROFILE_DIR", scratch_->path().c_str());
    kept_ = std::make_unique<KeptFile>(scratch_->file("zavirud.ini"));
#endif
    // Must follow the making of kept_, which has by now read the old content.
    remove();
}

DefaultProfile::~DefaultProfile() = default;

void DefaultProfile::write(const std::string& content) {
    std::ofstream(kept_->path(), std::ios::binary | std::ios::trunc) << content;
}

void DefaultProfile::remove() {
    std::error_code ignored;
    std::filesystem::remove(kept_->path(), ignored);
}

}  // namespace tvbase::test
