// The case-insensitive order of texts that sorts host names and recognises the
// local machine. One table for both builds: under Wine, lstrcmpiA is the oracle.
// The table holds ASCII only: beyond it the Linux order is byte order, not a
// locale's, and the two builds differ on purpose (see the README).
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
                          {"h-ost", "ho-st"}, {"a'b", "a-b"}, {"", "a"}, {"", ""}}) {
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

}  // namespace
}  // namespace tvbase
