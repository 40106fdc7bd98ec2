// Test set-up of the local settings that the Windows and Linux builds take from
// different places: the ANSI code page and HKEY_LOCAL_MACHINE. Each build sets
// up its own (Linux: $TVBASE_CODEPAGE and a temporary .reg file named by
// $TVBASE_REGISTRY_FILE; Windows: the runtime's multibyte code page and the
// real registry), so one table of cases runs on both.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tvbase::test {

// Makes codePage the one the byte classes (lead byte, katakana) follow, for the
// scope's lifetime.
class CodePageScope {
  public:
    explicit CodePageScope(int codePage);
    ~CodePageScope();
    CodePageScope(const CodePageScope&) = delete;
    CodePageScope& operator=(const CodePageScope&) = delete;

  private:
    int previous_;
    std::string previousSetting_;
    bool hadSetting_ = false;
};

// Whether conversions from the ANSI code page (MultiByteToWideChar(CP_ACP)) can
// run in codePage in this process. Linux: always (a CodePageScope sets it).
// Windows: only when the system code page is codePage (under Wine,
// LC_ALL=ja_JP.UTF-8 gives 932; a second test run uses it).
bool conversionsCanUse(int codePage);

// Whether the case-insensitive compare (and its sort keys) follows codePage's
// order in this process. Windows: lstrcmpiA follows the locale, so 932 needs a
// Japanese one with the system code page 932 (under Wine LC_ALL=ja_JP.UTF-8),
// 1252 the system code page 1252. Linux: the compare takes the code page once,
// at its first use; 932 needs $TVBASE_CODEPAGE=932 or a Japanese locale from
// the start (the second test run sets both).
bool compareFollows(int codePage);

// Values under HKEY_LOCAL_MACHINE for the fixture's lifetime; the keys below
// "SOFTWARE\Brenmoor" are removed when it starts and when it ends.
class TestRegistry {
  public:
    TestRegistry();
    ~TestRegistry();
    TestRegistry(const TestRegistry&) = delete;
    TestRegistry& operator=(const TestRegistry&) = delete;

    void createKey(const std::string& key);
    void setDword(const std::string& key, const std::string& name, uint32_t value);
    void setBinary(const std::string& key, const std::string& name,
                   const std::vector<uint8_t>& bytes);
    void setString(const std::string& key, const std::string& name, const std::string& text);

  private:
    void publish();
    std::vector<std::string> sections_;  // Linux: the file's sections, in order
    std::string path_;
    std::string previousSetting_;
    bool hadSetting_ = false;
};

}  // namespace tvbase::test
