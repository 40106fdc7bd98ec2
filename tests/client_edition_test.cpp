// tvbase_GetVBClientEdition and the registry seam under it.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "platform/platform.h"
#include "support/local_settings.h"
#include "support/profile_file.h"
#include "tvbase.h"

namespace tvbase {
namespace {

// Checks how a stored registry value becomes an edition number, first through the exported
// function and then at the registry query beneath it. The first tests fill a TestRegistry and
// compare the return value, edition and error with what is expected. The seam test queries
// directly with a chosen buffer size, to pin down status codes, reported sizes and the flag for a
// key that did not open. On Linux a last test writes .reg text to a scratch file and points
// TVBASE_REGISTRY_FILE at it before querying.
const std::string kKey = "SOFTWARE\\Brenmoor\\Tarvolen\\CurrentVersion";
const std::string kValue = "JM Type";

// One row: setUp fills a new registry, and the other fields hold what the call must return and
// leave in its two outputs. Failing rows expect edition 0 with error -1, so a failure clears the
// edition rather than leaving it alone.
struct EditionCase {
    const char* what;
    std::function<void(test::TestRegistry&)> setUp;
    int32_t returned;
    int16_t edition;
    int32_t error;
};

TEST(ClientEdition, FromTheRegistryValue) {
    // The stored number is matched as a whole: 4 gives edition 3 and 8 gives 6, while 2, 0 and
    // unlisted numbers succeed with 0. So 5 is not taken as 4 plus a bit, and 0x104 is not cut to
    // its low byte. The value's type does not matter but its size does: "abcd" fails because its
    // terminator makes it five bytes.
    const EditionCase cases[] = {
        {"dword 2", [](auto& r) { r.setDword(kKey, kValue, 2); }, 1, 0, 0},
        {"dword 4", [](auto& r) { r.setDword(kKey, kValue, 4); }, 1, 3, 0},
        {"dword 8", [](auto& r) { r.setDword(kKey, kValue, 8); }, 1, 6, 0},
        {"dword 5", [](auto& r) { r.setDword(kKey, kValue, 5); }, 1, 0, 0},
        {"dword 0", [](auto& r) { r.setDword(kKey, kValue, 0); }, 1, 0, 0},
        {"dword 0x104", [](auto& r) { r.setDword(kKey, kValue, 0x104); }, 1, 0, 0},
        {"2-byte binary 04 00",
         [](auto& r) {
             // Two bytes are enough. Read low byte first, with the absent upper bytes as zero, 04
             // 00 is 4.
             r.setBinary(kKey, kValue, {4, 0});
         },
         1, 3, 0},
        {"1-byte binary 08", [](auto& r) { r.setBinary(kKey, kValue, {8}); }, 1, 6, 0},
        {"4-byte binary",
         [](auto& r) {
             r.setBinary(kKey, kValue, {8, 0, 0, 0});
         },
         1, 6, 0},
        {"5-byte binary",
         [](auto& r) {
             // The first four bytes alone would read as 4, but a fifth makes the call fail instead
             // of truncating.
             r.setBinary(kKey, kValue, {4, 0, 0, 0, 0});
         },
         0, 0, -1},
        {"string \"4\" reads as 0x34", [](auto& r) { r.setString(kKey, kValue, "4"); }, 1, 0, 0},
        {"string of 4 characters", [](auto& r) { r.setString(kKey, kValue, "abcd"); }, 0, 0, -1},
        {"missing key", [](auto&) {}, 0, 0, -1},
        {"missing value", [](auto& r) { r.setDword(kKey, "JM Typ", 4); }, 0, 0, -1},
        {"value under the parent key only",
         [](auto& r) { r.setDword("SOFTWARE\\Brenmoor\\Tarvolen", kValue, 4); }, 0, 0, -1},
        {"key and value in other letter case",
         [](auto& r) { r.setDword("software\\BRENMOOR\\tarvolen\\currentVERSION", "jm TYPE", 8); },
         1, 6, 0},
    };
    for (const auto& c : cases) {
        // A new registry for each row, so that the missing-key row is not answered by a value an
        // earlier row stored.
        test::TestRegistry registry;
        c.setUp(registry);
        // 77 appears in no row, so an output the call forgot to write fails the comparison.
        int16_t edition = 77;
        int32_t error = 77;
        EXPECT_EQ(tvbase_GetVBClientEdition(&edition, &error), c.returned) << c.what;
        EXPECT_EQ(edition, c.edition) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
    }
}

TEST(ClientEdition, MissingPointers) {
    test::TestRegistry registry;
    registry.setDword(kKey, kValue, 4);
    int32_t error = 77;
    // The stored 4 is valid, so the -37 can only come from the missing edition pointer.
    EXPECT_EQ(tvbase_GetVBClientEdition(nullptr, &error), 0);
    EXPECT_EQ(error, -37);
    int16_t edition = 77;
    // The error pointer is optional: without it the call still succeeds and turns 4 into edition
    // 3.
    EXPECT_EQ(tvbase_GetVBClientEdition(&edition, nullptr), 1);
    EXPECT_EQ(edition, 3);
}

// Status 0 is success, 2 is not found and 234 is a buffer too small. Because 2 covers both a
// missing key and a missing value, openFailed tells them apart: the parent SOFTWARE\Brenmoor opens
// but has no Blob, while CurrentVersio does not open at all.
TEST(RegistrySeam, OpenAndQueryAsTheRegistryAnswers) {
    test::TestRegistry registry;
    registry.setBinary(kKey, "Blob", {1, 2, 3, 4, 5, 6});
    registry.setString(kKey, "Text", "a\\b\"c");
    const struct {
        std::string key, name;
        // Buffer capacity passed in. For the six-byte Blob, 6 is just enough and 5 gives status
        // 234 with the needed 6 reported back.
        uint32_t size;
        long status;
        bool openFailed;
        uint32_t sizeAfter;
    } cases[] = {
        {kKey, "Blob", 16, 0, false, 6},
        {kKey, "blob", 6, 0, false, 6},
        {kKey, "Blob", 5, 234, false, 6},
        {kKey, "Text", 16, 0, false, 6},
        {"SOFTWARE\\BRENMOOR\\Tarvolen\\currentversion", "TEXT", 16, 0, false, 6},
        {kKey, "Nothing", 16, 2, false, 16},
        {"SOFTWARE\\Brenmoor", "Blob", 16, 2, false, 16},
        {"SOFTWARE\\Brenmoor\\Tarvolen\\CurrentVersio", "Blob", 16, 2, true, 16},
        {"SOFTWARE\\Brenmoor\\Tarvolen\\CurrentVersion\\Deeper", "Blob", 16, 2, true, 16},
    };
    for (const auto& c : cases) {
        uint8_t data[16] = {};
        uint32_t size = c.size;
        // Starts as the opposite of the expected answer, so the query has to set it in both
        // directions.
        bool openFailed = !c.openFailed;
        EXPECT_EQ(platform::regQueryLocalMachineValue(c.key.c_str(), c.name.c_str(), data, &size,
                                                      &openFailed),
                  c.status)
            << c.key << " " << c.name;
        EXPECT_EQ(openFailed, c.openFailed) << c.key << " " << c.name;
        // The size left behind when nothing was found is not part of the contract tested here, so
        // the 16 in those rows is never compared.
        if (c.status != 2) {
            EXPECT_EQ(size, c.sizeAfter) << c.key << " " << c.name;
        }
        // Five characters and a terminator make the 6 in the table; the backslash and the quote
        // must come back as single characters.
        if (c.status == 0 && (c.name == "Text" || c.name == "TEXT")) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(data)), "a\\b\"c");
        }
        if (c.status == 0 && (c.name == "Blob" || c.name == "blob")) {
            EXPECT_EQ(data[0], 1);
            EXPECT_EQ(data[5], 6);
        }
    }
}

}  // namespace
}  // namespace tvbase

#ifndef _WIN32
#include <cstdio>
#include <cstdlib>

namespace tvbase {
namespace {

// The .reg file forms the Linux registry reads (the Windows build has no file).
TEST(RegistryFile, FormsOfTheRegFile) {
    const test::ScratchDirectory scratch;
    const std::string file = scratch.file("forms.reg");
    const char* path = file.c_str();
    // A removed value leaves its key in place, so openFailed stays false; a removed section,
    // another root or a missing header leaves no key to open. A dword may have fewer than eight
    // digits, as dword:8 shows, but nine make the value absent while its key still opens.
    const struct {
        const char* what;
        const char* file;
        long status;
        bool openFailed;
        uint32_t number;
    } cases[] = {
        {"continued hex list, CRLF",
         "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor\\Tarvolen\\CurrentVersion]\r\n"
         "\"JM Type\"=hex:08,\\\r\n  00\r\n",
         0, false, 8},
        {"typed hex",
         "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor\\Tarvolen\\CurrentVersion]\n"
         "\"JM Type\"=hex(4):04,00,00,00\n",
         0, false, 4},
        {"later definition wins",
         "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor\\Tarvolen\\CurrentVersion]\n"
         "\"JM Type\"=dword:00000002\n; a comment\n"
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor\\Tarvolen\\CurrentVersion]\n"
         "\"JM Type\"=dword:8\n",
         0, false, 8},
        {"removed value",
         "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor\\Tarvolen\\CurrentVersion]\n"
         "\"JM Type\"=dword:00000002\n\"JM Type\"=-\n",
         2, false, 0},
        {"removed key section is no key",
         "REGEDIT4\n[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor\\Tarvolen\\CurrentVersion]\n", 2, true,
         0},
        {"other root",
         "REGEDIT4\n[HKEY_CURRENT_USER\\SOFTWARE\\Brenmoor\\Tarvolen\\CurrentVersion]\n"
         "\"JM Type\"=dword:00000004\n",
         2, true, 0},
        {"no header",
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor\\Tarvolen\\CurrentVersion]\n"
         "\"JM Type\"=dword:00000004\n",
         2, true, 0},
        {"malformed dword leaves the value absent",
         "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor\\Tarvolen\\CurrentVersion]\n"
         "\"JM Type\"=dword:123456789\n",
         2, false, 0},
        {"missing file", nullptr, 2, true, 0},
    };
    for (const auto& c : cases) {
        // The rows share one path, so the previous row's file must go or the missing-file row
        // would read it.
        std::remove(path);
        if (c.file != nullptr) {
            FILE* file = std::fopen(path, "w");
            ASSERT_NE(file, nullptr);
            std::fputs(c.file, file);
            std::fclose(file);
        }
        setenv("TVBASE_REGISTRY_FILE", path, 1);
        // Zeroed so that short data reads correctly: hex:08,00 fills two bytes and the other two
        // must be 0 to give 8.
        uint8_t data[4] = {};
        uint32_t size = sizeof data;
        bool openFailed = false;
        // kKey names no root: this query looks under HKEY_LOCAL_MACHINE, which the .reg text has
        // to spell out.
        EXPECT_EQ(platform::regQueryLocalMachineValue(kKey.c_str(), kValue.c_str(), data, &size,
                                                      &openFailed),
                  c.status)
            << c.what;
        EXPECT_EQ(openFailed, c.openFailed) << c.what;
        if (c.status == 0) {
            // Puts the bytes together low byte first, so 04,00,00,00 becomes 4 on any host.
            EXPECT_EQ(static_cast<uint32_t>(data[0] | data[1] << 8 | data[2] << 16 | data[3] << 24),
                      c.number)
                << c.what;
        }
    }
    // Later tests in the process must not be pointed at a file in this scratch directory.
    unsetenv("TVBASE_REGISTRY_FILE");
}

}  // namespace
}  // namespace tvbase
#endif
