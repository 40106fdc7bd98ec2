// tvbase_InputCharCheck and tvbase_InputKANACheck.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "support/local_settings.h"
#include "tvbase.h"

namespace tvbase {
namespace {

struct CharCase {
    const char* text;
    int32_t maxUtf8;
    int16_t mode;
    int16_t item;
    int32_t expected;
};

void checkChars(const CharCase* cases, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const CharCase& c = cases[i];
        EXPECT_EQ(tvbase_InputCharCheck(c.text, c.maxUtf8, c.mode, c.item), c.expected)
            << "case " << i << " mode " << c.mode << " item " << c.item;
    }
}

// Cases that need only the byte classes of 932 (conversion, where asked for,
// stays well within the limit in any code page).
TEST(InputCharCheck, CharacterWalkIn932) {
    test::CodePageScope scope(932);
    const CharCase cases[] = {
        {"abc-_123", 0, 0, 0, 8},
        {"AZaz09-_", 100, 3, 0, 8},
        {"abc _123", 0, 0, 0, -1},
        {"", 0, 3, 13, 0},
        {nullptr, 0, 3, 13, 0},
        {"ab.c", 0, 0, 0, -1},
        {"ab\tc", 0, 0, 0, -1},
        {"\x7F", 0, 0, 0, -1},
        // Double-byte characters pass whatever they hold, and count 2 each.
        {"\x82\x60\x81\x40"
         "ab",
         0, 0, 0, 6},
        {"\x81\x40", 0, 0, 0, 2},
        {"\x81\x20\x81\x2E", 0, 0, 0, 4},  // the trail byte is never looked at on its own
        {"\x82\xB1", 0, 0, 0, 2},          // nor taken for katakana
        {"ab\xB1", 0, 0, 0, -1},
        {"\xA1", 0, 0, 0, -1},
        {"\xDF", 0, 0, 0, -1},
        {"\x80", 0, 0, 0, -1},
        {"\xA0", 0, 0, 0, -1},
        {"\xFD", 0, 0, 0, -1},
        {"ab\x82", 0, 0, 0, 3},  // a lead byte at the end
        // The two refused symbols, only with mode 3 and item 13.
        {"ab\x81\xCA", 100, 3, 13, -1},
        {"ab\x81\xE6", 100, 3, 13, -1},
        {"\x81\xCA", 100, 3, 0, 2},
        {"\x81\xE6", 100, 3, 12, 2},
        {"\x81\xCA", 100, 0, 13, 2},
        {"\x81\xE6", 100, 2, 13, 2},
        {"\x82\xCA\x81\xE7", 100, 3, 13, 4},
        // The refused pair across two characters is no refused symbol.
        {"\x82\x81\xE6\x40", 100, 3, 13, 4},
        {"a\x81", 100, 3, 13, 2},  // a lone lead byte at the end is no pair
        {"ab", -1, 3, 0, -2},      // signed comparison
        {"ab", 2, 3, 0, 2},
        {"ab", 1, 3, 0, -2},
        {"ab", 1, 2, 0, 2},
    };
    checkChars(cases, std::size(cases));
}

TEST(InputCharCheck, Utf8LengthComesBeforeTheWalkIn932) {
    if (!test::conversionsCanUse(932)) GTEST_SKIP() << "the system code page is not 932";
    test::CodePageScope scope(932);
    const char* fullWidth = "\x82\x60\x82\x61\x82\x62";  // full-width ABC: 6 bytes, 9 in UTF-8
    const CharCase cases[] = {
        {fullWidth, 5, 3, 0, -2},
        {"\x82\x60\x82\x61 \x82\x62", 5, 3, 0, -2},
        {"\x82\x60\x82\x61 \x82\x62", 10, 3, 0, -1},
        {fullWidth, 9, 3, 0, 6},
        {fullWidth, 8, 3, 0, -2},
        {fullWidth, 8, 0, 0, 6},
        {"\x81\xCA", 2, 3, 0, -2},  // 3 bytes in UTF-8
        {"\x81\xCA", 3, 3, 0, 2},
        {"\x81\xCA", 3, 3, 13, -1},
        {"\xB1", 3, 3, 0, -1},
        {"\xB1", 2, 3, 0, -2},
    };
    checkChars(cases, std::size(cases));
}

TEST(InputCharCheck, SingleBytePageIn1252) {
    if (!test::conversionsCanUse(1252)) GTEST_SKIP() << "the system code page is not 1252";
    test::CodePageScope scope(1252);
    const CharCase cases[] = {
        {"\xE9", 0, 0, 0, -1},  // not alphanumeric in the default locale
        {"\xB1", 0, 0, 0, -1},
        {"\xE9\xE9", 3, 3, 0, -2},  // 4 bytes in UTF-8
        {"\xE9\xE9", 4, 3, 0, -1},
        {"\x81\xCA", 100, 3, 13, -1},  // no lead bytes here: 0x81 is a symbol
        {"abc", 3, 3, 13, 3},
    };
    checkChars(cases, std::size(cases));
}

TEST(InputKANACheck, OnlyHalfWidthKatakanaIsRefused) {
    test::CodePageScope scope(932);
    const struct {
        const char* text;
        int32_t expected;
    } cases[] = {
        {nullptr, 0},
        {"", 0},
        {"abc def!", 8},
        {"\xB1", -1},
        {"ab\xA1", -1},
        {"ab\xDF"
         "c",
         -1},
        {"\xA0\xE0\x40", 3},
        {"\x82\xB1", 2},
        {"\x81\xA1\x81\xDF", 4},
        {"\x82\x60\xB1", -1},
        {"ab\x82", 3},
    };
    for (const auto& c : cases) EXPECT_EQ(tvbase_InputKANACheck(c.text), c.expected) << c.text;
    test::CodePageScope single(1252);
    EXPECT_EQ(tvbase_InputKANACheck("\xB1\xA1\xDF"), 3);
}

TEST(InputChecks, NeverReadPastTheTerminator) {
    test::CodePageScope scope(932);
    // Exactly sized on the heap, so a read past the end shows under the sanitizer;
    // the katakana byte after the terminator would be refused if it were read.
    char* text = static_cast<char*>(std::malloc(5));
    ASSERT_NE(text, nullptr);
    std::memcpy(text, "a\x82\0\xB1", 5);
    EXPECT_EQ(tvbase_InputKANACheck(text), 2);
    EXPECT_EQ(tvbase_InputCharCheck(text, 100, 3, 13), 2);
    EXPECT_EQ(tvbase_InputCharCheck(text, 100, 0, 0), 2);
    char* lead = static_cast<char*>(std::malloc(2));
    ASSERT_NE(lead, nullptr);
    std::memcpy(lead, "\x81", 2);
    EXPECT_EQ(tvbase_InputKANACheck(lead), 1);
    EXPECT_EQ(tvbase_InputCharCheck(lead, 100, 3, 13), 1);
    std::free(lead);
    std::free(text);
}

#ifndef _WIN32
TEST(InputCharCheck, FailedConversionRefusesTheText) {
    test::CodePageScope scope(59999);  // a code page that iconv does not know
    EXPECT_EQ(tvbase_InputCharCheck("abc", 100, 3, 0), -1);
    EXPECT_EQ(tvbase_InputCharCheck("abc", 100, 0, 0), 3);
}
#endif

}  // namespace
}  // namespace tvbase
