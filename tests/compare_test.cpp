// The case-insensitive order of texts that sorts host names and recognises the
// local machine. One table for both builds: under Wine, lstrcmpiA is the oracle,
// in code page 1252 (the Windows suite runs in an English locale) and, in the
// second run in a Japanese locale, in code page 932.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/local_settings.h"

namespace tvbase {
namespace {

int sign(int value) {
    return (value > 0) - (value < 0);
}

// A text as hex where it leaves ASCII, for the messages of the code page 932 cases.
std::string shown(const std::string& text) {
    std::string out;
    char hex[8];
    for (unsigned char c : text) {
        std::snprintf(hex, sizeof hex, c >= 0x20 && c < 0x7F ? "%c" : "\\x%02X", c);
        out += hex;
    }
    return out;
}

TEST(CompareNoCase, OrdersAsWindowsDoes) {
    const struct {
        const char* a;
        const char* b;
        int order;
    } cases[] = {
        {"abc", "ABC", 0},
        {"Host01", "hOST01", 0},
        {"", "", 0},
        {"", "a", -1},
        {"a", "", 1},
        {"a", "b", -1},
        {"B", "a", 1},
        {"abc", "abcd", -1},
        {"DEFAULT", "default", 0},
        {"host10", "host9", -1},  // characters, not numbers
        {"1host", "host", -1},    // digits before letters
        {"_host", "host", -1},    // symbols before digits and letters
        {"_", "0", -1},
        {"host_a", "hosta", -1},
        {"host-a", "hosta", 1},  // the hyphen counts only to break a tie
        {"ho-st", "host", 1},
        {"host-b", "hosta", 1},
        {"a-c", "ab", 1},  // ... so 'a-c' sorts as 'ac'
        {"a.b", "a_b", -1},
        {"[", "a", -1},
        {"z", "{", 1},
        {"a b", "ab", -1},
        {"h-ost", "ho-st", 1},  // the earlier hyphen is the greater
        {"a-'b", "a'-b", 1},
        {"--a", "-a", 1},
        {"a-", "a", 1},
        {"-a", "a-", 1},
        {"a--b", "a-b", 1},
        {"A-b", "a-B", 0},
        {"a'b", "a-b", -1},
        {"ab-", "a-b", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sign(platform::compareNoCase(c.a, c.b)), c.order)
            << "'" << c.a << "' vs '" << c.b << "'";
        EXPECT_EQ(sign(platform::compareNoCase(c.b, c.a)), -c.order)
            << "'" << c.b << "' vs '" << c.a << "'";
    }
}

// Bytes above 0x7E and below 0x20: the accented letters ignore case as the
// plain ones do, an accent counts only after the letters, a letter that sorts as
// two, the soft hyphen not at all, control bytes and dashes only to break ties.
TEST(CompareNoCase, OrdersCodePage1252AsWindowsDoes) {
    if (!test::compareFollows(1252)) GTEST_SKIP() << "the compare follows another code page";
    const struct {
        const char* a;
        const char* b;
        int order;
    } cases[] = {
        {"\xC9", "\xE9", 0},               // É é
        {"\x8A", "\x9A", 0},               // Š š
        {"\x8C", "\x9C", 0},               // Œ œ
        {"\x9F", "\xFF", 0},               // Ÿ ÿ
        {"E", "\xC9", -1},                  // the accent counts ...
        {"\xC9" "a", "Eb", -1},             // ... only after the letters
        {"e\xE9", "\xE9" "e", -1},         // the first accent that differs decides
        {"\xFF", "z", -1},
        {"\x8C", "oe", 0},                  // Œ sorts as "oe"
        {"\xC6", "ae", 0},                  // Æ as "ae"
        {"\xDF", "ss", 0},                  // ß as "ss"
        {"\xC6" "-", "ae-", 0},             // a place counts "ae" as two
        {"\xAA", "a", 1},                   // ª after a
        {"\xB2", "2", 1},                   // ² after 2
        {"\xBD", "1", -1},                  // ½ before 1
        {"\x80", "0", -1},                  // € among the symbols
        {"^", "\x88", 0},                   // ^ and ˆ are one
        {"DEFAULT\xAD", "DEFAULT", 0},      // the soft hyphen counts not at all
        {"DE\xAD" "FAULT", "default", 0},
        {"a\x01" "b", "ab", 1},             // a control byte only breaks ties
        {"\x01z", "a", 1},
        {"a\x01" "b", "a-b", -1},           // ... below the hyphen at the same place
        {"a\x1F" "b", "a\x01" "b", 1},
        {"\x7F", "", 1},
        {"\x96", "-", 1},                   // the en dash above the hyphen
        {"\x97", "\x96", 1},               // the em dash above the en dash
        {"a\t", "a ", 1},                   // tab and line ends are symbols
        {"\n", "!", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sign(platform::compareNoCase(c.a, c.b)), c.order)
            << "'" << c.a << "' vs '" << c.b << "'";
        EXPECT_EQ(sign(platform::compareNoCase(c.b, c.a)), -c.order)
            << "'" << c.b << "' vs '" << c.a << "'";
    }
}

int keyOrder(const std::string& a, const std::string& b) {
    uint8_t ka[platform::kNoCaseSortKeyCapacity], kb[platform::kNoCaseSortKeyCapacity];
    const int la = platform::noCaseSortKey(a.c_str(), -1, ka, sizeof ka);
    const int lb = platform::noCaseSortKey(b.c_str(), -1, kb, sizeof kb);
    EXPECT_GT(la, 0) << "no key for '" << a << "'";
    EXPECT_GT(lb, 0) << "no key for '" << b << "'";
    if (la <= 0 || lb <= 0) return 2;
    const int common = std::min(la, lb);
    if (const int c = sign(std::memcmp(ka, kb, static_cast<size_t>(common))); c != 0) return c;
    return sign(la - lb);
}

// The sort keys order the names exactly as the compare does (on Windows the
// locale's sort keys against lstrcmpiA itself), equal keys for equal names.
TEST(CompareNoCase, SortKeysOrderAsTheCompare) {
    for (const auto& c : {std::pair<const char*, const char*>{"abc", "ABC"}, {"a-c", "ab"},
                          {"h-ost", "ho-st"}, {"a'b", "a-b"}, {"", "a"}, {"", ""},
                          {"\xC9", "E"}, {"e\xE9", "\xE9" "e"}, {"\xAA", "a"}, {"\xC6-", "ae-"},
                          {"DEFAULT\xAD", "default"}, {"a\x01" "b", "a-b"}, {"\x97", "\x96"}}) {
        EXPECT_EQ(keyOrder(c.first, c.second), sign(platform::compareNoCase(c.first, c.second)))
            << "'" << c.first << "' vs '" << c.second << "'";
    }
    std::mt19937 random(4242);
    const char alphabet[] = "aAbBc09-'_. ~";
    for (int t = 0; t < 20000; ++t) {
        const bool anyByte = t % 4 == 0;  // bytes 1 to 255, not only ASCII
        auto draw = [&] {
            return anyByte ? static_cast<char>(1 + random() % 255)
                           : alphabet[random() % (sizeof alphabet - 1)];
        };
        std::string a, b;
        for (int n = static_cast<int>(random() % 10); n > 0; --n) a += draw();
        if (random() % 2) {  // b close to a: a few characters put in
            b = a;
            for (int n = static_cast<int>(random() % 3); n > 0; --n) {
                b.insert(b.begin() + static_cast<std::ptrdiff_t>(random() % (b.size() + 1)), draw());
            }
        } else {
            for (int n = static_cast<int>(random() % 10); n > 0; --n) b += draw();
        }
        if (t % 7 == 0) b = std::string(100, 'p') + b;
        if (t % 7 == 0) a = std::string(100, 'P') + a;
        ASSERT_EQ(keyOrder(a, b), sign(platform::compareNoCase(a.c_str(), b.c_str())))
            << "pair " << t;
    }
}

// Random texts of up to eight bytes (any byte, and a mix that makes ties at the
// first levels likely), with lstrcmpiA's answer measured under Wine by
// tools/compare_weights.
TEST(CompareNoCase, RandomPairsOrderAsLstrcmpiADid) {
    if (!test::compareFollows(1252)) GTEST_SKIP() << "the compare follows another code page";
    const struct {
        const char* a;
        const char* b;
        int order;
    } pairs[] = {
#include "compare_1252_pairs.inc"
    };
    int differ = 0;
    for (const auto& p : pairs) {
        // The compare, and the sort keys the host definition list is ordered by.
        if (sign(platform::compareNoCase(p.a, p.b)) != p.order || keyOrder(p.a, p.b) != p.order) {
            if (++differ <= 10) ADD_FAILURE() << "'" << p.a << "' vs '" << p.b << "'";
        }
    }
    EXPECT_EQ(differ, 0) << "of " << sizeof pairs / sizeof pairs[0] << " pairs";
    EXPECT_GE(sizeof pairs / sizeof pairs[0], 3000u);
}

// Code page 932 in a Japanese locale: kana by their sound, small before normal
// size, katakana before hiragana, half width before full; the voiced marks as
// accents, a separate mark added to the character before it; the prolonged
// sound and the iteration marks repeating what stands before them; kana before
// kanji; full-width Latin after ASCII; the backslash after the other symbols;
// an invalid or cut-off double-byte character as the default character.
TEST(CompareNoCase, OrdersCodePage932AsWindowsDoes) {
    if (!test::compareFollows(932)) GTEST_SKIP() << "the compare does not follow code page 932";
    const struct {
        const char* a;
        const char* b;
        int order;
    } cases[] = {
        {"\x82\xA0", "\x82\xA2", -1},                  // あ い
        {"\x82\xA0", "\x83\x41", 1},                   // あ ア: katakana first
        {"\xB1", "\x83\x41", -1},                      // ｱ ア: half width first
        {"\x82\x9F", "\x82\xA0", -1},                  // ぁ あ: small first
        {"\x82\x9F\x82\xA0", "\x82\xA0\x82\x9F", -1},  // the first small one decides
        {"\x83\x40", "\x82\xA0", -1},                  // ァ あ: small before katakana
        {"\x82\xA9", "\x82\xAA", -1},                  // か が: the voiced mark after
        {"\x82\xAA", "\x82\xA9\x82\xA0", -1},          // が かあ: ... only after the sounds
        {"\x82\xA9\x81\x4A", "\x82\xA9\xDE", 0},       // か゛ かﾞ: both marks add the same
        {"\x82\xA9\xDE", "\x82\xA9", 1},               // かﾞ か
        {"\xB6\xDE", "\x83\x4B", 1},                   // ｶﾞ ガ: a separate mark weighs more
        {"\xDE", "", 1},                               // a separate mark alone counts
        {"\x81\x4A\x82\xA9", "\x82\xAA", 0},           // ゛か が: a mark before is an accent
        {"\x81\x4A\x82\xA9", "\x83\x4B", 1},           // ゛か ガ: ... still hiragana
        {"\x82\xA0\x81\x5B", "\x82\xA0\x82\xA0", 1},   // あー ああ: the vowel again, after
        {"\x82\xA9\x81\x5B", "\x82\xA9\x82\xA0", 1},   // かー かあ
        {"\x82\xA9\x81\x5B", "\x82\xA9\x82\xA2", -1},  // かー かい
        {"\x82\xA9\x81\x54", "\x82\xA9\x82\xA9", 1},   // かゝ かか
        {"\x82\xA9\x81\x55", "\x82\xA9\x82\xAA", 1},   // かゞ かが
        {"\x82\xA9\x81\x5B", "\x82\xA9\x81\x54", -1},  // かー かゝ: the vowel あ before か
        {"\xB6\xB0", "\x82\xA9\x81\x5B", -1},          // ｶｰ かー
        {"a\x81\x5B", "aa", 0},                        // aー: any other character again
        {"\x82\x60\x81\x5B", "\x82\x60\x61", 0},       // Ａー Ａa: without its width
        {"\x88\x9F\x81\x58", "\x88\x9F\x88\x9F", 0},   // 亜々 亜亜
        {"\x81\x5B", "\x88\x9F", 1},                   // ー alone: after everything
        {"\x81\x5B\x61", "\x81\x5B", 1},
        {"\x82\xF1", "\x88\x9F", -1},  // ん 亜: kana before kanji
        {"\x88\x9F", "\x88\xA0", -1},  // 亜 唖
        {"\x82\x60", "a", 1},          // Ａ a: full width after
        {"\x82\x60", "b", -1},         // ... only after the letters
        {"\x82\x81", "\x82\x60", 0},   // ａ Ａ
        {"\x82\x4F", "0", 1},          // ０ 0
        {"\x81\x40", " ", 1},          // the ideographic space
        {"\\", "}", 1},                // the backslash after } _ ~
        {"\\", "_", 1},
        {"\\", "~", 1},
        {"\\", "a", -1},
        {"\x81", "\x81\x45", 0},      // a lead byte at the end: ・
        {"\x81\x20", "\x81\x45", 0},  // an invalid pair: ・
        {"a\x81", "a\x81\x45", 0},
        {"a-b", "ab", 1},  // the hyphen only breaks ties
        {"h-ost", "ho-st", 1},
        {"-\x81\x5B", "-", 1},  // -ー: the hyphen again, as a character
        {"DEFAULT", "default", 0},
        {"DEFAULT", "\x82\x63\x82\x64\x82\x65\x82\x60\x82\x74\x82\x6B\x82\x73", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(shown(c.a) + " vs " + shown(c.b));
        EXPECT_EQ(sign(platform::compareNoCase(c.a, c.b)), c.order);
        EXPECT_EQ(sign(platform::compareNoCase(c.b, c.a)), -c.order);
        EXPECT_EQ(keyOrder(c.a, c.b), c.order) << "by their keys";
    }
}

// Random texts of both widths with repeat and separate marks, lead bytes without
// a trail, tie-only bytes and ASCII, with lstrcmpiA's answer measured under Wine
// in a Japanese locale by tools/compare_weights.
TEST(CompareNoCase, RandomPairsOrderAsLstrcmpiADidIn932) {
    if (!test::compareFollows(932)) GTEST_SKIP() << "the compare does not follow code page 932";
    const struct {
        const char* a;
        const char* b;
        int order;
    } pairs[] = {
#include "compare_932_pairs.inc"
    };
    int differ = 0;
    for (const auto& p : pairs) {
        if (sign(platform::compareNoCase(p.a, p.b)) != p.order || keyOrder(p.a, p.b) != p.order) {
            if (++differ <= 10) ADD_FAILURE() << shown(p.a) << " vs " << shown(p.b);
        }
    }
    EXPECT_EQ(differ, 0) << "of " << sizeof pairs / sizeof pairs[0] << " pairs";
    EXPECT_GE(sizeof pairs / sizeof pairs[0], 3000u);
}

// Texts longer than a name still compare, from keys made in room of their own.
TEST(CompareNoCase, LongTextsCompareIn932) {
    if (!test::compareFollows(932)) GTEST_SKIP() << "the compare does not follow code page 932";
    const std::string kana = "\x82\xA9\x81\x5B";  // かー
    std::string a, b;
    for (int i = 0; i < 300; ++i) a += kana;
    b = a + "\x82\xA0";
    EXPECT_EQ(sign(platform::compareNoCase(a.c_str(), b.c_str())), -1);
    EXPECT_EQ(sign(platform::compareNoCase(b.c_str(), a.c_str())), 1);
    EXPECT_EQ(sign(platform::compareNoCase(a.c_str(), a.c_str())), 0);
    std::string upper = std::string(400, 'A') + "\x83\x41",
                lower = std::string(400, 'a') + "\x82\xA0";
    EXPECT_EQ(sign(platform::compareNoCase(upper.c_str(), lower.c_str())), -1);  // ア before あ
}

}  // namespace
}  // namespace tvbase
