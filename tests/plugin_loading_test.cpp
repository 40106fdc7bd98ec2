// Plug-ins load from beside the program (or the default search path) and never
// from the current directory, where anyone who can drop a file would have their
// code run inside the client.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/platform.h"
#include "support/profile_file.h"

namespace tvbase {
namespace {

namespace fs = std::filesystem;

fs::path programDirectory() {
#ifdef _WIN32
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    return fs::path(std::string(path, length)).parent_path();
#else
    return fs::read_symlink("/proc/self/exe").parent_path();
#endif
}

#ifdef _WIN32
const char* const kBuiltPlugin = "tvsspi.dll";
const char* const kCopyFile = "tvsspi_probe.dll";
#else
const char* const kBuiltPlugin = "libtvsspi.so";
const char* const kCopyFile = "libtvsspi_probe.so";
#endif

TEST(PluginLoading, BesideTheProgramButNotFromTheCurrentDirectory) {
    const fs::path source = programDirectory() / kBuiltPlugin;
    ASSERT_TRUE(fs::exists(source)) << source.string();
    const test::ScratchDirectory scratch;
    // However the test ends: back to the first current directory (a directory in
    // use cannot be removed on Windows), and no copy left beside the program.
    struct Restore {
        fs::path directory;
        fs::path copy;
        ~Restore() {
            std::error_code ignored;
            fs::current_path(directory, ignored);
            fs::remove(copy, ignored);
        }
    } restore{fs::current_path(), programDirectory() / kCopyFile};
    const fs::path elsewhere = fs::path(scratch.path()) / "cwd";
    fs::create_directories(elsewhere);
    fs::copy_file(source, elsewhere / kCopyFile, fs::copy_options::overwrite_existing);
    fs::current_path(elsewhere);

    void* fromCurrentDirectory = platform::loadPluginLibrary("tvsspi_probe.dll");
    EXPECT_EQ(fromCurrentDirectory, nullptr);
    platform::freeLibrary(fromCurrentDirectory);

    fs::copy_file(source, programDirectory() / kCopyFile, fs::copy_options::overwrite_existing);
    void* besideProgram = platform::loadPluginLibrary("tvsspi_probe.dll");
    EXPECT_NE(besideProgram, nullptr);
    EXPECT_NE(platform::getProcAddress(besideProgram, "DAZOVO_sspi_client"), nullptr);
    EXPECT_EQ(platform::getProcAddress(besideProgram, "DAZOVO_sspi_absent"), nullptr);
    platform::freeLibrary(besideProgram);
}

}  // namespace
}  // namespace tvbase
