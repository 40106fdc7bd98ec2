// The case-insensitive order of texts that sorts host names and recognises the
// local machine. One table for both builds: under Wine, lstrcmpiA is the oracle.
// The table holds ASCII only: beyond it the Linux order is byte order, not a
// locale's, and the two builds differ on purpose (see the README).
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tvbase
