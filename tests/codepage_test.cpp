// The code-page seam: byte classes of the multibyte code page and the
// conversions MultiByteToWideChar(CP_ACP) and WideCharToMultiByte(CP_UTF8).
// Expectations are Windows' answers as seen under Wine.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/platform.h"
#include "support/local_settings.h"

namespace tvbase {
namespace {

// Checks byte classification and text conversion under a code page that a CodePageScope selects
// for the length of a block. The class tests ask about single bytes, while the conversion tests
// pass tables to a shared checker that turns each text into UTF-16 and feeds the result on to the
// UTF-8 conversion. Those tables are skipped where the system cannot convert in the wanted page.
// The last test needs no particular page and covers UTF-8 lengths and buffers that are too small.
TEST(CodePageClasses, LeadBytesAndKatakanaFollowTheCodePage) {
    // The rows sit on the edges of the ranges: lead bytes run from 0x81 to 0x9F and from 0xE0 to
    // 0xFC, katakana from 0xA1 to 0xDF. 0x80, 0xA0 and 0xFD lie just outside and are neither.
    const struct {
        unsigned char byte;
        bool lead932, kana932;
    } cases[] = {
        {0x40, false, false}, {0x7F, false, false}, {0x80, false, false}, {0x81, true, false},
        {0x9F, true, false},  {0xA0, false, false}, {0xA1, false, true},  {0xB1, false, true},
        {0xDF, false, true},  {0xE0, true, false},  {0xEA, true, false},  {0xFC, true, false},
        {0xFD, false, false}, {0xFF, false, false},
    };
    {
        // The inner block ends this scope before the one for 1252 begins.
        test::CodePageScope scope(932);
        for (const auto& c : cases) {
            EXPECT_EQ(platform::isMbbLead(c.byte), c.lead932) << std::hex << int(c.byte);
            EXPECT_EQ(platform::isMbbKana(c.byte), c.kana932) << std::hex << int(c.byte);
        }
    }
    test::CodePageScope scope(1252);
    // An int counter, because an unsigned char would wrap from 255 to 0 and never end the loop.
    for (int byte = 0; byte < 256; ++byte) {
        EXPECT_FALSE(platform::isMbbLead(static_cast<unsigned char>(byte))) << byte;
        EXPECT_FALSE(platform::isMbbKana(static_cast<unsigned char>(byte))) << byte;
    }
}

// Bytes from 0x80 up must be refused even where a code page has letters there, such as 0xE9 in
// 1252.
TEST(CodePageClasses, AlphanumericIsAsciiInTheDefaultLocale) {
    for (int byte = 0; byte < 256; ++byte) {
        const bool ascii = (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') ||
                           (byte >= 'A' && byte <= 'Z');
        EXPECT_EQ(platform::isAlnum(static_cast<unsigned char>(byte)), ascii) << byte;
    }
}

struct ConversionCase {
    const char* text;
    std::vector<uint16_t> units;  // including the terminator's 0
    int utf8;                     // bytes including the terminator
};

// Measures, converts, then measures the UTF-8 form of the converted units, so a wrong first step
// can also show in the last count.
void checkConversions(const std::vector<ConversionCase>& cases) {
    for (const auto& c : cases) {
        // Length -1 means the text ends at its terminator, which is counted; a zero capacity asks
        // for the needed size only.
        const int length = platform::multiByteToWideChar(c.text, -1, nullptr, 0);
        EXPECT_EQ(length, static_cast<int>(c.units.size())) << c.text;
        // Four spare units make the buffer larger than needed, so the call must return the units
        // it wrote and not the capacity.
        std::vector<uint16_t> units(c.units.size() + 4, 0xEEEE);
        EXPECT_EQ(
            platform::multiByteToWideChar(c.text, -1, units.data(), static_cast<int>(units.size())),
            static_cast<int>(c.units.size()))
            << c.text;
        units.resize(c.units.size());
        EXPECT_EQ(units, c.units) << c.text;
        // The explicit length includes the terminating 0, so the byte count does too: 0x20AC takes
        // three bytes and the terminator one, giving 4.
        EXPECT_EQ(
            platform::wideCharToUtf8(units.data(), static_cast<int>(units.size()), nullptr, 0),
            c.utf8)
            << c.text;
    }
}

TEST(CodePageConversion, Cp1252) {
    if (!test::conversionsCanUse(1252)) GTEST_SKIP() << "the system code page is not 1252";
    test::CodePageScope scope(1252);
    // Undefined bytes keep their number, so 0x81 becomes 0x0081. The last row is six characters
    // here, 3 * (3 + 1) + 1 = 13 bytes; under 932 the same text is three double-byte letters and
    // takes 10.
    checkConversions({
        {"abc", {'a', 'b', 'c', 0}, 4},
        {"\x80", {0x20AC, 0}, 4},
        {"\x81", {0x0081, 0}, 3},
        {"\x8D\x9D", {0x008D, 0x009D, 0}, 5},
        {"\x85\x40", {0x2026, 0x40, 0}, 5},
        {"\x87\x40", {0x2021, 0x40, 0}, 5},
        {"\xA0\xE9\xFF", {0x00A0, 0x00E9, 0x00FF, 0}, 7},
        {"\x82\x60\x82\x61\x82\x62", {0x201A, 0x60, 0x201A, 0x61, 0x201A, 0x62, 0}, 13},
    });
}

TEST(CodePageConversion, Cp932) {
    if (!test::conversionsCanUse(932)) GTEST_SKIP() << "the system code page is not 932";
    test::CodePageScope scope(932);
    checkConversions({
        {"abc", {'a', 'b', 'c', 0}, 4},
        {"\x82\x60\x82\x61\x82\x62", {0xFF21, 0xFF22, 0xFF23, 0}, 10},
        {"\x81\x40", {0x3000, 0}, 4},
        {"\x81\xCA", {0xFFE2, 0}, 4},
        {"\x81\xE6", {0x2235, 0}, 4},
        {"\xA1\xDF", {0xFF61, 0xFF9F, 0}, 7},
        {"\x87\x40", {0x2460, 0}, 4},
        {"\xED\x40\xFA\x40", {0x7E8A, 0x2170, 0}, 7},
        {"\xF0\x40", {0xE000, 0}, 4},
        // Sequences the code page leaves undefined become KATAKANA MIDDLE DOT; a
        // lead byte takes its follower with it, but never the terminator.
        {"\x81", {0x30FB, 0}, 4},
        {"a\x81", {'a', 0x30FB, 0}, 5},
        {"\x81\x20", {0x30FB, 0}, 4},
        {"\x81\x7F", {0x30FB, 0}, 4},
        {"\x85\x40", {0x30FB, 0}, 4},
        {"\xEB\x40", {0x30FB, 0}, 4},
        {"\xFC\xFC", {0x30FB, 0}, 4},
        {"\x80\xA0\xFD\xFE\xFF", {0x0080, 0xF8F0, 0xF8F1, 0xF8F2, 0xF8F3, 0}, 15},
    });
}

TEST(CodePageConversion, Utf8LengthsAndSmallBuffers) {
    // Values on both sides of each change in length: 0x7F takes one byte and 0x80 two, 0x7FF two
    // and 0x800 three. The surrogate pair is one character of four bytes, not two of three. The
    // terminator adds one.
    const struct {
        std::vector<uint16_t> units;
        int utf8;
    } cases[] = {
        {{'a', 0}, 2},   {{0x7F, 0}, 2},   {{0x80, 0}, 3},           {{0x7FF, 0}, 3},
        {{0x800, 0}, 4}, {{0xFFFF, 0}, 4}, {{0xD83D, 0xDE00, 0}, 5},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::wideCharToUtf8(c.units.data(), -1, nullptr, 0), c.utf8);
        char out[8];
        EXPECT_EQ(platform::wideCharToUtf8(c.units.data(), -1, out, c.utf8), c.utf8);
        // One byte short gives 0, not a partial count.
        EXPECT_EQ(platform::wideCharToUtf8(c.units.data(), -1, out, c.utf8 - 1), 0);
    }
    const uint16_t smile[] = {0xD83D, 0xDE00, 0};
    char out[8];
    ASSERT_EQ(platform::wideCharToUtf8(smile, -1, out, sizeof out), 5);
    // The pair combines to 0x1F600. Comparing five bytes takes in the terminator, which the
    // literal supplies.
    EXPECT_EQ(std::memcmp(out, "\xF0\x9F\x98\x80", 5), 0);
    uint16_t units[2];
    EXPECT_EQ(platform::multiByteToWideChar("abc", -1, units, 2), 0);  // too small
    EXPECT_EQ(platform::multiByteToWideChar("abc", 2, units, 2), 2);   // no terminator asked for
    EXPECT_EQ(units[1], 'b');
}

}  // namespace
}  // namespace tvbase
