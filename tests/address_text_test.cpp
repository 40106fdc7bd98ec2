// The address text seam (WSAStringToAddressA, WSAAddressToStringA, inet_ntoa).
// The expectations are Winsock's answers as seen under Wine, so the Windows
// build checks the table and the Linux build checks its imitation against it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "support/test_peer.h"

namespace tvbase {
namespace {

// What the text parses to: "v6:" and 32 hex digits, "v4:" and the dotted
// octets, or "none" when neither family accepts it.
std::string parse(const char* text) {
    // Each family gets its own zeroed buffer, so one call cannot disturb the bytes of the other.
    uint8_t v6[16] = {}, v4[4] = {};
    const bool is6 = platform::wsaStringToAddress(text, platform::kAfInet6, v6) == 0;
    const bool is4 = platform::wsaStringToAddress(text, platform::kAfInet, v4) == 0;
    // No table expects this word, so a text accepted by both families fails its case instead of
    // passing as IPv6.
    if (is6 && is4) return "both";
    char out[64];
    if (is6) {
        std::string hex = "v6:";
        for (uint8_t b : v6) {
            // Two digits with a leading zero for each byte, so sixteen bytes always give 32 digits
            // and line up with the constants below.
            std::snprintf(out, sizeof out, "%02x", b);
            hex += out;
        }
        return hex;
    }
    if (is4) {
        std::snprintf(out, sizeof out, "v4:%u.%u.%u.%u", v4[0], v4[1], v4[2], v4[3]);
        return out;
    }
    return "none";
}

// One row of a parse table; expected is written in the format that parse returns.
struct ParseCase {
    const char* text;
    const char* expected;
};

constexpr const char* kLoop6 = "v6:00000000000000000000000000000001";
constexpr const char* kLinkLocal = "v6:fe800000000000000000000000000001";
constexpr const char* kMapped = "v6:00000000000000000000ffff01020304";

// Scope and port must be valid for the text to be accepted, but parse shows only the address
// bytes: "[fe80::1%3]:80" and "fe80::1%3" give the same result. A port is read in the base its
// prefix names, so 0x50 is 80 and 010 is 8.
TEST(AddressText, IPv6FormsWithScopesPortsAndBrackets) {
    // Declared before the first parse and kept to the end of the test, because Winsock's address
    // functions need a started session.
    test::WinsockSession winsock;
    const ParseCase cases[] = {
        {"::1", kLoop6},
        {"[::1]", kLoop6},
        {"[::1]:80", kLoop6},
        {"[::1]:0x50", kLoop6},
        {"[::1]:010", kLoop6},
        {"fe80::1%3", kLinkLocal},
        {"fe80::1%4294967295", kLinkLocal},
        {"[fe80::1%3]:80", kLinkLocal},
        {"[::1%3]", kLoop6},
        {"::ffff:1.2.3.4", kMapped},
        {"::FFFF:1.2.3.4", kMapped},
        {"0:0:0:0:0:ffff:1.2.3.4", kMapped},
        {"::ffff:001.2.3.04", kMapped},
        {"::ffff:1.2.3.4%3", kMapped},
        {"[::ffff:1.2.3.4]:80", kMapped},
        {"::1.2.3.4", "v6:00000000000000000000000001020304"},
        {"1::1.2.3.4", "v6:00010000000000000000000001020304"},
        {"::", "v6:00000000000000000000000000000000"},
        {"0:0:0:0:0:0:0:0", "v6:00000000000000000000000000000000"},
        {"0::1", kLoop6},
        {"FE80::ABCD", "v6:fe80000000000000000000000000abcd"},
        {"fE80:0000:0000:0000:0000:0000:0000:0001", kLinkLocal},
        {"1:2:3:4:5:6:7:8", "v6:00010002000300040005000600070008"},
        {"1:2:3:4:5:6:7:8%1", "v6:00010002000300040005000600070008"},
        {"1:2:3:4:5:6:7::", "v6:00010002000300040005000600070000"},
        {"::1:2:3:4:5:6:7", "v6:00000001000200030004000500060007"},
        {"1::2:3:4:5:6:7", "v6:00010000000200030004000500060007"},
        {"1:2:3:4:5:6:1.2.3.4", "v6:00010002000300040005000601020304"},
        {"::1:2:3:4:5:1.2.3.4", "v6:00000001000200030004000501020304"},
        {"1:2:3:4:5::1.2.3.4", "v6:00010002000300040005000001020304"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse(c.text), c.expected) << c.text;
}

TEST(AddressText, IPv4FormsWithPortsAndNumberBases) {
    test::WinsockSession winsock;
    // Each part has its own base: 0x means hexadecimal and a leading 0 octal, so 0377 is 255 and
    // 017700000001 equals 0x7f000001. Parts of different bases may be mixed in one text.
    const ParseCase cases[] = {
        {"192.168.0.1", "v4:192.168.0.1"},
        {"1.2.3.4:80", "v4:1.2.3.4"},
        {"1.2.3.4:65535", "v4:1.2.3.4"},
        {"1.2.3.4:0x50", "v4:1.2.3.4"},
        {"1.2.3.4:0X50", "v4:1.2.3.4"},
        {"1.2.3.4:010", "v4:1.2.3.4"},
        {"1.2.3", "v4:1.2.0.3"},
        {"1.2.65535", "v4:1.2.255.255"},
        {"1.16777215", "v4:1.255.255.255"},
        {"0x7f.1", "v4:127.0.0.1"},
        {"0X7F.1", "v4:127.0.0.1"},
        {"0xff.0xffffff", "v4:255.255.255.255"},
        {"1", "v4:0.0.0.1"},
        {"0", "v4:0.0.0.0"},
        {"4294967295", "v4:255.255.255.255"},
        {"0xffffffff", "v4:255.255.255.255"},
        {"0x7f000001", "v4:127.0.0.1"},
        {"017700000001", "v4:127.0.0.1"},
        {"01.2.3.4", "v4:1.2.3.4"},
        {"00000000000001.2.3.4", "v4:1.2.3.4"},
        {"1.2.3.04", "v4:1.2.3.4"},
        {"1.0x2.3.4", "v4:1.2.3.4"},
        {"1.2.3.0xff", "v4:1.2.3.255"},
        {"0377.0377.0377.0377", "v4:255.255.255.255"},
        {"255.255.255.255", "v4:255.255.255.255"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse(c.text), c.expected) << c.text;
}

// Many rows are one step past an accepted text: 65536 where two bytes remain, 0400 (256) for one
// octet, 4294967296 for a whole address or a scope, 65536 for a port. Port 0 is refused too, and
// so are 080 and 08, since 8 is no octal digit.
TEST(AddressText, RefusedTexts) {
    test::WinsockSession winsock;
    const char* const cases[] = {
        "",
        " 1.2.3.4",
        "\t1.2.3.4",
        "1.2.3.4 ",
        "1.2.3.4\t",
        "1.2.3.4x",
        "::1 ",
        " ::1",
        "1.2.3.4:",
        "1.2.3.4:0",
        "1.2.3.4:65536",
        "1.2.3.4:99999",
        "1.2.3.4:-1",
        "1.2.3.4:080",
        "1.2.3.4:1:2",
        "1.2.3.4:80:",
        "1.2.3.4: 80",
        "1.2.3.4%3",
        "1.2.3.4/8",
        "1.2.3.4.",
        "1.2.3.4.5",
        "1..2.3",
        "256.1.1.1",
        "1.2.3.256",
        "0400.1.1.1",
        "1.2.3.0x100",
        "0x100.1",
        "1.2.65536",
        "4294967296",
        "08.1.1.1",
        "0x",
        "0x.1.1.1",
        "a.b.c.d",
        "[1.2.3.4]:80",
        "fe80::1%eth0",
        "fe80::1%",
        "fe80::1%0x3",
        "fe80::1%03",
        "fe80::1%4294967296",
        "fe80::1%3 ",
        "fe80::1%3:80",
        "::1%3%4",
        "::1%3x",
        "::1 %3",
        "%3",
        "[::1]:0",
        "[::1]:08",
        "[::1]:",
        "[::1]x",
        "[::1]:80x",
        "[::1]:80:90",
        "[::1",
        "::1]",
        "[::1]]",
        "[::1]%3",
        "[ ::1]",
        "[fe80::1%3%4]",
        "::ffff:1.2.3.4:80",
        "::1.2.3.4:80",
        "1::2::3",
        ":::",
        "::1:",
        ":1::",
        "1:::2",
        "1:2::3:",
        "1:2:3:4:5:6:7:",
        "1:2:3:4:5:6:7:8:",
        "1:2:3:4:5:6:7:8:9",
        "1:2:3:4:5:6:7:8::",
        "1:2:3:4:5:6:7:8::9",  // a group after a gap behind eight groups
        "5:55:5:4:455:5:4:4::5D",
        "1:2:3:4:5:6:7::8",
        "::1:2:3:4:5:6:7:8",
        "1:2:3:4:5:6:7:1.2.3.4",
        "::1:2:3:4:5:6:1.2.3.4",
        "1:2:3:4:5:6::1.2.3.4",
        "::1.2.3",
        "::ffff:1.2.3",
        "::ffff:1.2.3.4.5",
        "::ffff:1.2.3.256",
        "::ffff:0x1.2.3.4",
        "::0x1",
        "1:2:3:4:5:6:7:0x12345",
        "::12345",
        "abcd::12345",
        "12345::1",
        "00000::1",
        "::00001",
        "::g",
        "::1g",
        "g::1",
        "1:2:3:4:5:6:7:8:9:a",
        "1234567890123456789012345678901234567890::1",
        "0000:0000:0000:0000:0000:0000:0000:0000:0000:0000:0000:0000:0000:0000:0001",
    };
    // "none" requires both families to refuse the text. The brackets in the message make the empty
    // text and leading or trailing blanks visible.
    for (const char* text : cases) EXPECT_EQ(parse(text), "none") << "[" << text << "]";
}

#ifndef _WIN32
// Wine's parser wraps numbers above 32 bits without noticing ("10000000000" gives
// 84.11.228.0) and reads only the first 31 characters of an IPv4 text, so junk
// after them passes. Both are wrong answers for a validity check; this layer
// refuses such texts, and the cases stay out of the shared table.
TEST(AddressText, LongAndOverflowingNumbersAreRefused) {
    // No WinsockSession is needed here, as this test is compiled only where _WIN32 is not defined.
    const char* const cases[] = {"10000000000", "1.2.3.4:10000000000",
                                 "0000000000000000000000001.2.3.4junk",
                                 "000000000000000000000000001.2.3.4x"};
    for (const char* text : cases) EXPECT_EQ(parse(text), "none") << text;
    // The counterpart to the refused texts: a long run of leading zeros is fine as long as nothing
    // follows the address.
    EXPECT_EQ(parse("000000000000000000000000001.2.3.4"), "v4:1.2.3.4");
}
#endif

// The address as 32 hex digits without separators, two for each byte in network order, and the
// exact text expected for it.
struct FormatCase {
    const char* hex;
    const char* text;
};

TEST(AddressText, IPv6TextAsWinsockWritesIt) {
    test::WinsockSession winsock;
    const FormatCase cases[] = {
        {"00000000000000000000000000000000", "::"},
        {"00000000000000000000000000000001", "::1"},
        {"00000000000000000000000000000002", "::2"},
        {"00000000000000000000ffff01020304", "::ffff:1.2.3.4"},
        {"00000000000000000000ffff00000000", "::ffff:0:0"},
        {"0000000000000000ffff000001020304", "::ffff:0:1.2.3.4"},
        {"00000000000000000000fffe01020304", "::fffe:102:304"},
        {"00000000000000000000000001020304", "::1.2.3.4"},
        {"00000000000000000000000000010203", "::0.1.2.3"},
        {"00000000000000000000000000010000", "::0.1.0.0"},
        {"000000000000000000000000ff000001", "::255.0.0.1"},
        {"000000000000000000000000ffff0000", "::255.255.0.0"},
        {"00000000000000000000000000000102", "::102"},
        {"00000000000000000000000000001234", "::1234"},
        {"0000000000000000000000000000ffff", "::ffff"},
        {"fe800000000000000000000000000001", "fe80::1"},
        {"ff020000000000000000000000000001", "ff02::1"},
        {"00010000000000000000000000000000", "1::"},
        {"00010000000100000000000000000001", "1:0:1::1"},
        {"00000000000100000000000000000000", "0:0:1::"},
        {"00000001000000000001000000000000", "0:1:0:0:1::"},
        {"00000000000000000001000000000000", "::1:0:0:0"},
        // Of two equally long runs of zeros the first is compressed; a single zero never.
        {"00010000000000020000000000030004", "1::2:0:0:3:4"},
        {"00010000000200030004000500060007", "1:0:2:3:4:5:6:7"},
        {"00010002000300040005000600070008", "1:2:3:4:5:6:7:8"},
        {"abcd000000000000000000000000abcd", "abcd::abcd"},
        {"20010db8000000000000000000000001", "2001:db8::1"},
    };
    for (const auto& c : cases) {
        uint8_t address[16];
        for (int i = 0; i < 16; ++i) {
            unsigned value = 0;
            // Reads at most two digits from the place of byte i. %x stores an unsigned int, hence
            // the wider variable that is narrowed afterwards.
            std::sscanf(c.hex + 2 * i, "%2x", &value);
            address[i] = static_cast<uint8_t>(value);
        }
        char text[64];
        // The filler leaves no terminator in the buffer, so the comparison below also depends on
        // the call writing its own.
        std::memset(text, 'Z', sizeof text);
        // In and out: the room offered before the call, the characters written including the
        // terminator after it. For "::1" it goes from 46 to 4.
        uint32_t length = 46;
        // ASSERT rather than EXPECT: after a failure the buffer may hold no terminator, and the
        // string comparison would read past its end.
        ASSERT_EQ(platform::wsaAddressToString(platform::kAfInet6, address, text, &length), 0)
            << c.hex;
        EXPECT_STREQ(text, c.text) << c.hex;
        EXPECT_EQ(length, std::strlen(c.text) + 1) << c.hex;
    }
}

TEST(AddressText, IPv4TextAndTooSmallBuffers) {
    test::WinsockSession winsock;
    const struct {
        uint8_t address[4];
        // What the caller claims to have. The real buffer has 32 bytes, so the refusal must come
        // from this number alone.
        uint32_t length;
        const char* text;  // null: the buffer is too small
        uint32_t lengthAfter;
    } cases[] = {
        {{192, 168, 0, 1}, 16, "192.168.0.1", 12},
        {{255, 255, 255, 255}, 16, "255.255.255.255", 16},
        {{0, 0, 0, 0}, 16, "0.0.0.0", 8},
        {{1, 2, 3, 4}, 8, "1.2.3.4", 8},
        {{1, 2, 3, 4}, 7, nullptr, 8},
        {{255, 255, 255, 255}, 15, nullptr, 16},
    };
    for (const auto& c : cases) {
        char text[32];
        std::memset(text, 'Z', sizeof text);
        uint32_t length = c.length;
        const int status =
            platform::wsaAddressToString(platform::kAfInet, c.address, text, &length);
        if (c.text != nullptr) {
            ASSERT_EQ(status, 0);
            EXPECT_STREQ(text, c.text);
        } else {
            EXPECT_EQ(status, platform::kSocketError);
            // Read straight after the failed call, before another call can replace the error code.
            EXPECT_EQ(platform::wsaGetLastError(), 10014);
            // A refused call must not leave part of the text behind; the filler is still in place.
            EXPECT_EQ(text[0], 'Z');
        }
        EXPECT_EQ(length, c.lengthAfter);
        char ntoa[16];
        platform::inetNtoa(c.address, ntoa);
        char expected[16];
        std::snprintf(expected, sizeof expected, "%u.%u.%u.%u", c.address[0], c.address[1],
                      c.address[2], c.address[3]);
        EXPECT_STREQ(ntoa, expected);
    }
    const uint8_t linkLocal[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    char text[16];
    // fe80::1 has seven characters, so this is short by just the terminator, and the call must ask
    // for 8.
    uint32_t length = 7;
    EXPECT_EQ(platform::wsaAddressToString(platform::kAfInet6, linkLocal, text, &length),
              platform::kSocketError);
    EXPECT_EQ(platform::wsaGetLastError(), 10014);
    EXPECT_EQ(length, 8u);
}

}  // namespace
}  // namespace tvbase
