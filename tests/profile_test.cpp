// Profile integers as Windows reads them. The same table runs on both builds;
// under Wine the real GetPrivateProfileIntA answers, so a difference in the Linux
// imitation shows up as a failure of one build only.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/platform.h"
#include "support/profile_file.h"

namespace tvbase {
namespace {

// One row of the table: the file's text, the default handed to the call and the result. The result
// is unsigned, so a negative number appears as its 32-bit wrap: -120 is listed as 0u - 120u, which
// is 4294967176.
struct ProfileCase {
    const char* name;
    const char* content;  // null: no file at all
    // Signed, while the result is not: the row with default -1 and an empty value expects
    // 0xFFFFFFFF.
    int defaultValue;
    unsigned expected;
};

// The default answers when the key or its section is not found or the value is empty or blank,
// quotes removed; a value that is there but does not start as a number gives 0 instead. Digits
// accumulate modulo 2^32, so 4294967297 gives 1 and twenty nines give 1661992959. The row with
// 65566 expects the whole number, since cutting to 16 bits is not the reader's work. A repeated
// section is not searched: its first occurrence decides.
const ProfileCase kCases[] = {
    {"plain", "[ZAVIRUD]\nSSPIWaitTime=120\n", 60, 120},
    {"blanks around the value", "[ZAVIRUD]\nSSPIWaitTime=   120   \n", 60, 120},
    {"blanks around the equals sign", "[ZAVIRUD]\nSSPIWaitTime  =  8\n", 60, 8},
    {"tab before the value", "[ZAVIRUD]\nSSPIWaitTime=\t77\n", 60, 77},
    {"indented key", "[ZAVIRUD]\n   SSPIWaitTime=9\n", 60, 9},
    {"crlf lines", "[ZAVIRUD]\r\nSSPIWaitTime=45\r\n", 60, 45},
    {"plus sign", "[ZAVIRUD]\nSSPIWaitTime=+120\n", 60, 120},
    {"minus sign", "[ZAVIRUD]\nSSPIWaitTime=-120\n", 60, 0u - 120u},
    {"sign alone", "[ZAVIRUD]\nSSPIWaitTime=-\n", 60, 0},
    {"two signs", "[ZAVIRUD]\nSSPIWaitTime=--5\n", 60, 0},
    {"sign after blank inside quotes", "[ZAVIRUD]\nSSPIWaitTime=\" -7\"\n", 60, 0u - 7u},
    {"hex", "[ZAVIRUD]\nSSPIWaitTime=0x1F\n", 60, 31},
    {"hex upper digits", "[ZAVIRUD]\nSSPIWaitTime=0xAbC\n", 60, 0xABC},
    {"hex upper prefix", "[ZAVIRUD]\nSSPIWaitTime=0X1F\n", 60, 0},
    {"negative hex", "[ZAVIRUD]\nSSPIWaitTime=-0x10\n", 60, 0u - 16u},
    {"octal", "[ZAVIRUD]\nSSPIWaitTime=0o17\n", 60, 15},
    {"binary", "[ZAVIRUD]\nSSPIWaitTime=0b101\n", 60, 5},
    {"binary stops at a 2", "[ZAVIRUD]\nSSPIWaitTime=0b102\n", 60, 2},
    {"leading zero is decimal", "[ZAVIRUD]\nSSPIWaitTime=017\n", 60, 17},
    {"trailing text", "[ZAVIRUD]\nSSPIWaitTime=12abc\n", 60, 12},
    {"inner blank", "[ZAVIRUD]\nSSPIWaitTime=1 2\n", 60, 1},
    {"decimal point", "[ZAVIRUD]\nSSPIWaitTime=2.9\n", 60, 2},
    {"letters only", "[ZAVIRUD]\nSSPIWaitTime=abc\n", 60, 0},
    {"double quotes", "[ZAVIRUD]\nSSPIWaitTime=\"150\"\n", 60, 150},
    {"single quotes", "[ZAVIRUD]\nSSPIWaitTime='150'\n", 60, 150},
    {"open quote only", "[ZAVIRUD]\nSSPIWaitTime=\"150\n", 60, 0},
    {"empty quotes", "[ZAVIRUD]\nSSPIWaitTime=\"\"\n", 60, 60},
    {"empty value", "[ZAVIRUD]\nSSPIWaitTime=\n", 60, 60},
    {"empty value, negative default", "[ZAVIRUD]\nSSPIWaitTime=\n", -1, 0xFFFFFFFFu},
    {"blank value", "[ZAVIRUD]\nSSPIWaitTime=   \n", 60, 60},
    {"key without equals sign", "[ZAVIRUD]\nSSPIWaitTime\n", 60, 60},
    {"wraps above 2^32", "[ZAVIRUD]\nSSPIWaitTime=4294967297\n", 60, 1},
    {"above 2^31", "[ZAVIRUD]\nSSPIWaitTime=3000000000\n", 60, 3000000000u},
    {"twenty digits", "[ZAVIRUD]\nSSPIWaitTime=99999999999999999999\n", 60, 1661992959u},
    // Only the first 29 characters of the value are read.
    {"cut after 29 characters", "[ZAVIRUD]\nSSPIWaitTime=000000000000000000000000001234\n", 60,
     123},
    {"quoted and cut", "[ZAVIRUD]\nSSPIWaitTime=\"0000000000000000000000000012345\"\n", 60, 123},
    {"low 16 bits above 65535", "[ZAVIRUD]\nSSPIWaitTime=65566\n", 60, 65566},
    {"key in other case", "[ZAVIRUD]\nsspiwaittime=5\n", 60, 5},
    {"section in other case", "[zavirud]\nSSPIWaitTime=6\n", 60, 6},
    {"blanks inside the brackets", "[ ZAVIRUD ]\nSSPIWaitTime=6\n", 60, 6},
    {"second closing bracket", "[ZAVIRUD]]\nSSPIWaitTime=6\n", 60, 60},
    {"hex prefix alone", "[ZAVIRUD]\nSSPIWaitTime=0x\n", 60, 0},
    {"text after the section", "[ZAVIRUD] ; main\nSSPIWaitTime=6\n", 60, 6},
    {"comment line", "[ZAVIRUD]\n;SSPIWaitTime=9\n", 60, 60},
    {"first of two keys", "[ZAVIRUD]\nSSPIWaitTime=1\nSSPIWaitTime=2\n", 60, 1},
    {"second section of the same name", "[ZAVIRUD]\nOther=1\n[ZAVIRUD]\nSSPIWaitTime=7\n", 60, 60},
    {"key in another section", "[OTHER]\nSSPIWaitTime=7\n[ZAVIRUD]\nX=1\n", 60, 60},
    {"missing key", "[ZAVIRUD]\nOther=3\n", 60, 60},
    {"missing section", "[OTHER]\nOther=3\n", 60, 60},
    {"empty file", "", 60, 60},
    {"missing file", nullptr, 60, 60},
};

// Each row gets a numbered file in one scratch directory and is read by its full path, which keeps
// the search for a default place out of this test.
TEST(ProfileInt, ReadsAsWindowsDoes) {
    const test::ScratchDirectory scratch;
    const std::filesystem::path dir = scratch.path();
    int index = 0;
    for (const ProfileCase& c : kCases) {
        // A file of its own per case, so that no cached copy can answer.
        const std::filesystem::path path = dir / ("profile-" + std::to_string(index++) + ".ini");
        // A row with null content must meet a path where no file exists, whatever the directory
        // held before.
        std::filesystem::remove(path);
        // Binary mode keeps the line ends as the row spells them; in text mode Windows would turn
        // "\n" into "\r\n" and the rows for both kinds would test the same bytes. The temporary
        // stream closes at the end of this statement, so the text is on disk before the read. An
        // empty string still creates a file, of length zero.
        if (c.content != nullptr) std::ofstream(path, std::ios::binary) << c.content;
        // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it.
        EXPECT_EQ(platform::getPrivateProfileInt("ZAVIRUD", "SSPIWaitTime", c.defaultValue,
                                                 path.string().c_str()),
                  c.expected)
            << c.name;
    }
}

// The name has no directory part here, so the call itself must find the file that DefaultProfile
// writes.
TEST(ProfileInt, BareNameIsReadFromTheDefaultPlace) {
    test::DefaultProfile profile;
    // Asked before the first write, so the default must answer; a 321 left from elsewhere would
    // show here.
    EXPECT_EQ(platform::getPrivateProfileInt("ZAVIRUD", "SSPIWaitTime", 60, "zavirud.ini"), 60u);
    profile.write("[ZAVIRUD]\nSSPIWaitTime=321\n");
    EXPECT_EQ(platform::getPrivateProfileInt("ZAVIRUD", "SSPIWaitTime", 60, "zavirud.ini"), 321u);
    // A second write under the same name shows that the value is read anew and not kept from the
    // call before.
    profile.write("[ZAVIRUD]\nSSPIWaitTime=654\n");
    EXPECT_EQ(platform::getPrivateProfileInt("ZAVIRUD", "SSPIWaitTime", 60, "zavirud.ini"), 654u);
}

}  // namespace
}  // namespace tvbase
