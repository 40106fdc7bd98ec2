// The case-insensitive order of texts that sorts host names and recognises the
// local machine. One table for both builds: under Wine, lstrcmpiA is the oracle,
// in code page 1252 (the Windows suite runs in an English locale).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tvbase {
namespace {

int sign(int value) {
    return (value > 0) - (value < 0);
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

}  // namespace
}  // namespace tvbase
