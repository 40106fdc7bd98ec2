#include "support/local_settings.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "support/profile_file.h"

#ifdef _WIN32
#include <mbctype.h>
#include <windows.h>
#else
#include <unistd.h>

#include "platform/posix/sort_key.h"
#endif

namespace tvbase::test {

namespace {
constexpr const char* kTestRoot = "SOFTWARE\\Brenmoor";
}

#ifdef _WIN32

// The old code page is read in the initializer, before the body replaces it.
CodePageScope::CodePageScope(int codePage) : previous_(_getmbcp()) {
    _setmbcp(codePage);
}
CodePageScope::~CodePageScope() {
    _setmbcp(previous_);
}

// GetACP reports the system's ANSI code page, which _setmbcp does not change, so a CodePageScope
// cannot turn this answer from false to true.
bool conversionsCanUse(int codePage) {
    return static_cast<int>(GetACP()) == codePage;
}

bool compareFollows(int codePage) {
    const bool japanese = PRIMARYLANGID(LANGIDFROMLCID(GetThreadLocale())) == LANG_JAPANESE;
    return static_cast<int>(GetACP()) == codePage && (codePage == 932) == japanese;
}

TestRegistry::TestRegistry() {
    // Clears what a run that ended without its destructor may have left. The result is ignored
    // because the tree need not exist.
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, kTestRoot);
}
TestRegistry::~TestRegistry() {
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, kTestRoot);
}

namespace {
// Opens the key, creating it and its missing parents if needed, then writes one value. Null data
// means that only the key is wanted, which is how createKey uses it.
void setValue(const std::string& key, const std::string& name, DWORD type, const void* data,
              DWORD size) {
    HKEY handle = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &handle,
                        nullptr) != ERROR_SUCCESS) {
        std::fprintf(stderr, "cannot create HKLM\\%s\n", key.c_str());
        std::abort();
    }
    if (data != nullptr) {
        RegSetValueExA(handle, name.c_str(), 0, type, static_cast<const BYTE*>(data), size);
    }
    RegCloseKey(handle);
}
}  // namespace

void TestRegistry::createKey(const std::string& key) {
    setValue(key, "", 0, nullptr, 0);
}
void TestRegistry::setDword(const std::string& key, const std::string& name, uint32_t value) {
    setValue(key, name, REG_DWORD, &value, sizeof value);
}
void TestRegistry::setBinary(const std::string& key, const std::string& name,
                             const std::vector<uint8_t>& bytes) {
    setValue(key, name, REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size()));
}
void TestRegistry::setString(const std::string& key, const std::string& name,
                             const std::string& text) {
    // The stored size of a REG_SZ value includes the terminating null, so "abc" is written as 4
    // bytes.
    setValue(key, name, REG_SZ, text.c_str(), static_cast<DWORD>(text.size() + 1));
}
// Nothing is left to do here, as the setters have already written to the registry.
void TestRegistry::publish() {}

#else

CodePageScope::CodePageScope(int codePage) : previous_(0) {
    // The text is copied because setting the variable may invalidate the pointer from getenv.
    // hadSetting_ tells a variable that was empty from one that was not set.
    if (const char* old = std::getenv("TVBASE_CODEPAGE")) {
        hadSetting_ = true;
        previousSetting_ = old;
    }
    setEnvironment("TVBASE_CODEPAGE", std::to_string(codePage).c_str());
}
CodePageScope::~CodePageScope() {
    // Null removes the variable, so a name that was unset before is unset again.
    setEnvironment("TVBASE_CODEPAGE", hadSetting_ ? previousSetting_.c_str() : nullptr);
}

bool conversionsCanUse(int) {
    return true;
}

bool compareFollows(int codePage) {
    return platform::sort_key::codePage() == codePage;
}

TestRegistry::TestRegistry() {
    std::string name = (std::filesystem::temp_directory_path() / "tvbase-registry-XXXXXX").string();
    // mkstemp fills in the X characters in place and creates the file, so name then holds the real
    // path. The descriptor is not needed, since publish() reopens the file by name.
    const int fd = mkstemp(name.data());
    if (fd < 0) std::abort();
    close(fd);
    path_ = name;
    if (const char* old = std::getenv("TVBASE_REGISTRY_FILE")) {
        hadSetting_ = true;
        previousSetting_ = old;
    }
    setenv("TVBASE_REGISTRY_FILE", path_.c_str(), 1);
    // Writes the header alone, so the file is a registry without keys before the first setter
    // runs.
    publish();
}
TestRegistry::~TestRegistry() {
    std::remove(path_.c_str());
    if (hadSetting_) {
        setenv("TVBASE_REGISTRY_FILE", previousSetting_.c_str(), 1);
    } else {
        unsetenv("TVBASE_REGISTRY_FILE");
    }
}

namespace {
// Puts text in quotes and a backslash before each backslash or quote inside it, as the .reg format
// requires: a\b becomes "a\\b".
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}
}  // namespace

void TestRegistry::createKey(const std::string& key) {
    sections_.push_back("[HKEY_LOCAL_MACHINE\\" + key + "]\n");
    publish();
}
void TestRegistry::setDword(const std::string& key, const std::string& name, uint32_t value) {
    char number[16];
    // Eight hex digits with leading zeros, so 932 is written as dword:000003a4.
    std::snprintf(number, sizeof number, "%08x", value);
    sections_.push_back("[HKEY_LOCAL_MACHINE\\" + key + "]\n" + quoted(name) + "=dword:" + number +
                        "\n");
    publish();
}
void TestRegistry::setBinary(const std::string& key, const std::string& name,
                             const std::vector<uint8_t>& bytes) {
    std::string line = "[HKEY_LOCAL_MACHINE\\" + key + "]\n" + quoted(name) + "=hex:";
    for (size_t i = 0; i < bytes.size(); ++i) {
        char pair[4];
        // Two digits per byte with commas only between them: the bytes 1 and 255 give hex:01,ff.
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        if (i > 0) line += ',';
        line += pair;
    }
    sections_.push_back(line + "\n");
    publish();
}
void TestRegistry::setString(const std::string& key, const std::string& name,
                             const std::string& text) {
    sections_.push_back("[HKEY_LOCAL_MACHINE\\" + key + "]\n" + quoted(name) + "=" + quoted(text) +
                        "\n");
    publish();
}
// Replaces the whole file with the header and the sections in the order they were added. Closing
// it flushes the text, so a reader that opens the file after a setter returns finds the new value.
void TestRegistry::publish() {
    FILE* file = std::fopen(path_.c_str(), "w");
    if (file == nullptr) std::abort();
    std::fputs("REGEDIT4\n\n", file);
    for (const std::string& section : sections_) {
        std::fputs(section.c_str(), file);
        std::fputs("\n", file);
    }
    std::fclose(file);
}

#endif

}  // namespace tvbase::test
