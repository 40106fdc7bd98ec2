// The four address exports and the lookup's choice of address.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/test_peer.h"
#include "tvbase.h"
#include "util/address_lookup.h"

namespace tvbase {
namespace {

// The octets are wider than a byte on purpose, so a case can put bits above the low eight and show
// how they are treated. The remaining fields stay zero from the braces, which the byte-wise
// comparison depends on.
AddressArray ipv4Record(uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
    AddressArray record{};
    record.ipv4Octet[0] = a;
    record.ipv4Octet[1] = b;
    record.ipv4Octet[2] = c;
    record.ipv4Octet[3] = d;
    return record;
}

// Accepts fewer values than the record has room for and leaves the rest zero. Eight values
// describe the plain groups; ten describe a mapped address, with six groups followed by four
// single octets. The octet fields stay zero, and that is what marks the record as IPv6.
AddressArray ipv6Record(std::vector<uint32_t> values) {
    AddressArray record{};
    for (size_t i = 0; i < values.size(); ++i) record.ipv6Value[i] = values[i];
    return record;
}

// Compares raw bytes, so a field the conversion left unwritten differs just as a wrong value does.
bool sameRecord(const AddressArray& a, const AddressArray& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(AddressExports, ValidityAndConversionToTheRecord) {
    const struct {
        const char* text;
        int32_t validity;
        AddressArray record;
    } cases[] = {
        {"192.168.0.1", 2, ipv4Record(192, 168, 0, 1)},
        {"0x7f.1", 2, ipv4Record(127, 0, 0, 1)},
        {"1.2.3.4:80", 2, ipv4Record(1, 2, 3, 4)},
        {"fe80::1", 1, ipv6Record({0xFE80, 0, 0, 0, 0, 0, 0, 1})},
        {"fe80::1%3", 1, ipv6Record({0xFE80, 0, 0, 0, 0, 0, 0, 1})},
        {"[2001:db8::1]:443", 1, ipv6Record({0x2001, 0xDB8, 0, 0, 0, 0, 0, 1})},
        {"::ffff:1.2.3.4", 1, ipv6Record({0, 0, 0, 0, 0, 0xFFFF, 1, 2, 3, 4})},
        {"::1.2.3.4", 1, ipv6Record({0, 0, 0, 0, 0, 0, 0x102, 0x304})},
        {"::", 1, AddressArray{}},
        {"1.2.3.4x", 0, AddressArray{}},
        {" 1.2.3.4", 0, AddressArray{}},
        {"", 0, AddressArray{}},
        {"host.example", 0, AddressArray{}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tvbase_isValidAddress(c.text), c.validity) << c.text;
        AddressArray record;
        // A non-zero fill makes any byte the conversion skips show up in the comparison below,
        // including on the refused texts.
        std::memset(&record, 0xAB, sizeof record);
        EXPECT_EQ(tvbase_convertStringAddressToArray(c.text, &record), c.validity != 0 ? 1 : 0)
            << c.text;
        EXPECT_TRUE(sameRecord(record, c.record)) << c.text;
    }
}

// A null text differs from a refused one: it leaves the record untouched instead of zeroing it.
// The lookup answers a missing output with -1, since its 0 means success, while the other three
// exports answer 0 for failure.
TEST(AddressExports, MissingPointersWriteNothing) {
    AddressArray record;
    std::memset(&record, 0xAB, sizeof record);
    const AddressArray untouched = record;
    EXPECT_EQ(tvbase_isValidAddress(nullptr), 0);
    EXPECT_EQ(tvbase_convertStringAddressToArray(nullptr, &record), 0);
    EXPECT_TRUE(sameRecord(record, untouched));
    EXPECT_EQ(tvbase_convertStringAddressToArray("1.2.3.4", nullptr), 0);
    char text[48];
    std::memset(text, 'Z', sizeof text);
    EXPECT_EQ(tvbase_convertToStringIPAddress(nullptr, text), 0);
    EXPECT_EQ(text[0], 'Z');
    EXPECT_EQ(tvbase_convertToStringIPAddress(&record, nullptr), 0);
    EXPECT_EQ(tvbase_getIPAddress("127.0.0.1", 0, nullptr), -1);
}

TEST(AddressExports, RecordToText) {
    const struct {
        AddressArray record;
        const char* text;
    } cases[] = {
        {ipv4Record(192, 168, 0, 1), "192.168.0.1"},
        {ipv4Record(0, 0, 0, 1), "0.0.0.1"},
        // Only the low 8 bits of an octet count, but any non-zero value marks IPv4.
        {ipv4Record(0x1C0, 0x2A8, 0, 0x101), "192.168.0.1"},
        {ipv4Record(0x100, 0, 0, 0), "0.0.0.0"},
        {ipv6Record({0xFE80, 0, 0, 0, 0, 0, 0, 1}), "fe80::1"},
        {ipv6Record({0x1FE80, 0, 0, 0, 0, 0, 0, 0x10001}), "fe80::1"},
        {ipv6Record({0, 0, 0, 0, 0, 0xFFFF, 1, 2, 3, 4}), "::ffff:1.2.3.4"},
        {ipv6Record({0, 0, 0, 0, 0, 0xFFFF, 0x101, 0x102, 0x103, 0x104}), "::ffff:1.2.3.4"},
        // Group 5 is compared whole: 0x1FFFF is no mapped form, so the eight groups count.
        {ipv6Record({0, 0, 0, 0, 0, 0x1FFFF, 1, 2, 3, 4}), "::ffff:0.1.0.2"},
        {ipv6Record({0, 0, 0, 0, 0, 0, 0, 1}), "::1"},
        {ipv6Record({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), "1:2:3:4:5:6:7:8"},
        {AddressArray{}, "::"},
    };
    for (const auto& c : cases) {
        // Larger than the 48 bytes the export fills, so that a write past them lands in the marked
        // tail and not in other memory.
        char text[64];
        std::memset(text, 'Z', sizeof text);
        EXPECT_EQ(tvbase_convertToStringIPAddress(&c.record, text), 1) << c.text;
        EXPECT_STREQ(text, c.text);
        // The whole 48-byte area is part of the contract: everything after the text is zero, not
        // just one terminator.
        for (size_t i = std::strlen(c.text); i < 48; ++i) ASSERT_EQ(text[i], '\0') << c.text;
        for (size_t i = 48; i < sizeof text; ++i) ASSERT_EQ(text[i], 'Z') << c.text;
    }
}

TEST(AddressExports, TextsSurviveTheRoundTrip) {
    for (const char* text : {"192.168.0.1", "fe80::1", "::ffff:1.2.3.4",
                             "2001:db8::8:800:200c:417a", "::", "255.255.255.255"}) {
        AddressArray record;
        ASSERT_EQ(tvbase_convertStringAddressToArray(text, &record), 1) << text;
        char back[48];
        ASSERT_EQ(tvbase_convertToStringIPAddress(&record, back), 1) << text;
        EXPECT_STREQ(back, text);
    }
}

// Runs one lookup into a marked buffer and checks on the way that the rest of the 48 bytes is
// zero. The text is returned and the export's code goes through result, so a case can check both.
std::string lookup(const char* host, int32_t type, int32_t* result) {
    char text[64];
    std::memset(text, 'Z', sizeof text);
    *result = tvbase_getIPAddress(host, type, text);
    for (size_t i = std::strlen(text); i < 48; ++i) EXPECT_EQ(text[i], '\0');
    return text;
}

// Types 0 and 1 accept either family, 4 only IPv4 and 6 only IPv6; every other type tried gives an
// empty text. An empty text is still a success with code 0, so a caller has to look at the text as
// well as the code.
TEST(AddressExports, LookupOfNumericHostsByType) {
    const struct {
        const char* host;
        int32_t type;
        const char* text;
    } cases[] = {
        {"127.0.0.1", 0, "127.0.0.1"},
        {"127.0.0.1", 1, "127.0.0.1"},
        {"127.0.0.1", 4, "127.0.0.1"},
        {"127.0.0.1", 6, ""},
        {"127.0.0.1", 2, ""},
        {"127.0.0.1", 3, ""},
        {"127.0.0.1", 5, ""},
        {"127.0.0.1", 7, ""},
        {"127.0.0.1", -1, ""},
        {"::1", 0, "::1"},
        {"::1", 1, "::1"},
        {"::1", 4, ""},
        {"::1", 6, "::1"},
        {"::1", 2, ""},
        {"10.1.2.3", 0, "10.1.2.3"},
        {"2001:db8::1", 0, "2001:db8::1"},
    };
    for (const auto& c : cases) {
        int32_t result = -99;
        EXPECT_EQ(lookup(c.host, c.type, &result), c.text) << c.host << " type " << c.type;
        EXPECT_EQ(result, 0) << c.host << " type " << c.type;
    }
}

// A null host and an empty one both mean the local machine and must agree. The address depends on
// where the test runs, so only its properties are checked.
TEST(AddressExports, LookupOfTheLocalMachine) {
    int32_t result = -99;
    const std::string empty = lookup("", 0, &result);
    EXPECT_EQ(result, 0);
    EXPECT_NE(empty, "127.0.0.1");
    const std::string missing = lookup(nullptr, 0, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(missing, empty);
    if (!empty.empty()) {
        EXPECT_NE(tvbase_isValidAddress(empty.c_str()), 0) << empty;
    }
}

// The .invalid domain is reserved and never registered, so the name cannot start to resolve one
// day.
TEST(AddressExports, UnknownHostGivesTheResolverError) {
    int32_t result = 0;
    EXPECT_EQ(lookup("no-such-host.invalid", 0, &result), "");
    // Host not found, or (where no name server answers) try again later.
    EXPECT_TRUE(result == 11001 || result == 11002) << result;
}

TEST(AddressExports, EveryPathLeavesTheWinsockStartupCountAsItWas) {
    for (int held = 0; held < 2; ++held) {
        // With and without a start-up held elsewhere, as an open connection holds one.
        std::vector<test::WinsockSession> sessions(static_cast<size_t>(held));
        // Read after the sessions exist, so that the start-ups they hold belong to the baseline.
        const int before = test::winsockStartupCount();
        AddressArray record{};
        char text[48];
        tvbase_isValidAddress(nullptr);
        tvbase_isValidAddress("1.2.3.4");
        tvbase_isValidAddress("::1");
        tvbase_isValidAddress("junk");
        tvbase_convertStringAddressToArray(nullptr, &record);
        tvbase_convertStringAddressToArray("1.2.3.4", &record);
        tvbase_convertStringAddressToArray("::ffff:1.2.3.4", &record);
        tvbase_convertStringAddressToArray("junk", &record);
        tvbase_convertToStringIPAddress(nullptr, text);
        tvbase_convertToStringIPAddress(&record, text);
        // The refused "junk" has left the record all zero, so the call above took the IPv6 path;
        // this record sends the next one down the IPv4 path.
        record = ipv4Record(1, 2, 3, 4);
        tvbase_convertToStringIPAddress(&record, text);
        tvbase_getIPAddress("127.0.0.1", 0, nullptr);
        tvbase_getIPAddress("127.0.0.1", 0, text);
        tvbase_getIPAddress("::1", 6, text);
        tvbase_getIPAddress("", 1, text);
        tvbase_getIPAddress("no-such-host.invalid", 0, text);
        EXPECT_EQ(test::winsockStartupCount(), before) << "held " << held;
    }
}

// ---- The choice over synthetic resolver lists ----------------------------------

platform::ResolvedAddress v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    platform::ResolvedAddress item{};
    item.family = platform::kAfInet;
    item.address[0] = a;
    item.address[1] = b;
    item.address[2] = c;
    item.address[3] = d;
    return item;
}

// Sets only the first two bytes and the last, enough to choose the address class and tell entries
// apart: v6(0x20, 0x01, 7) is 2001::7.
platform::ResolvedAddress v6(uint8_t first, uint8_t second, uint8_t last) {
    platform::ResolvedAddress item{};
    item.family = platform::kAfInet6;
    item.address[0] = first;
    item.address[1] = second;
    item.address[15] = last;
    return item;
}

// Carries a usable IPv4 address under a foreign family number, so only a check of the family can
// pass it over.
platform::ResolvedAddress otherFamily() {
    platform::ResolvedAddress item = v4(10, 9, 9, 9);
    item.family = 1017;
    return item;
}

// One address per class the choice ranks: ::1, 2001::7, site-local fec0::5 and link-local fe80::1.
const auto kLoopback6 = v6(0, 0, 1);
const auto kGlobal6 = v6(0x20, 0x01, 7);
const auto kSite6 = v6(0xFE, 0xC0, 5);
const auto kLinkLocal6 = v6(0xFE, 0x80, 1);
const auto kLocalhost4 = v4(127, 0, 0, 1);
const auto kPrivate4 = v4(192, 168, 0, 9);
const auto kOther4 = v4(10, 0, 0, 1);

// Which entries the choice points at: index of the IPv4 taken and of the IPv6
// candidate, -1 for none.
struct ChoiceCase {
    const char* what;
    std::vector<platform::ResolvedAddress> items;
    bool local;
    int32_t type;
    int ipv4;
    int ipv6;
};

TEST(AddressLookupChoice, ScanRulesOverSyntheticLists) {
    const ChoiceCase cases[] = {
        {"local machine, only loopbacks: ::1", {kLocalhost4, kLoopback6}, true, 0, -1, 1},
        {"local machine, only 127.0.0.1: nothing", {kLocalhost4}, true, 0, -1, -1},
        {"local machine, 127.0.0.1 passed over", {kLocalhost4, kPrivate4}, true, 0, 1, -1},
        {"another name for 127.0.0.1 takes it", {kLocalhost4, kLoopback6}, false, 0, 0, -1},
        {"first IPv4 in resolver order", {kGlobal6, kPrivate4, kOther4}, false, 0, 1, -1},
        {"type 1: IPv6 listed first wins", {kGlobal6, kPrivate4}, false, 1, -1, 0},
        {"type 1: IPv4 listed first wins", {kPrivate4, kGlobal6}, false, 1, 0, -1},
        {"type 1: skipped 127.0.0.1 does not count",
         {kLocalhost4, kSite6, kPrivate4},
         true,
         1,
         -1,
         1},
        {"type 1: link-local first leaves no candidate",
         {kLinkLocal6, kPrivate4},
         false,
         1,
         -1,
         -1},
        {"type 6: IPv4 not considered", {kPrivate4, kSite6}, false, 6, -1, 1},
        {"type 4: IPv4 taken", {kGlobal6, kPrivate4}, false, 4, 1, -1},
        {"global before site and loopback", {kLoopback6, kSite6, kGlobal6}, false, 0, -1, 2},
        {"site before loopback", {kLoopback6, kLinkLocal6, kSite6}, false, 0, -1, 2},
        {"loopback last", {kLinkLocal6, kLoopback6}, false, 0, -1, 1},
        {"link-local alone: nothing", {kLinkLocal6}, false, 0, -1, -1},
        {"other families passed over", {otherFamily(), kSite6}, false, 0, -1, 1},
        {"empty list", {}, false, 0, -1, -1},
    };
    for (const auto& c : cases) {
        // The choice points into this vector, so it must stay alive and unchanged until the
        // indices are worked out.
        std::vector<platform::ResolvedAddress> items = c.items;
        platform::ResolvedList list;
        list.items = items.data();
        list.count = static_cast<int>(items.size());
        const LookupChoice choice = chooseLookupAddresses(list, c.local, c.type);
        // Subtracting the start of the list turns the pointer into an index: the third entry gives
        // 2, and a null pointer gives -1.
        const int ipv4 = choice.ipv4 ? static_cast<int>(choice.ipv4 - items.data()) : -1;
        const int ipv6 = choice.ipv6 ? static_cast<int>(choice.ipv6 - items.data()) : -1;
        EXPECT_EQ(ipv4, c.ipv4) << c.what;
        EXPECT_EQ(ipv6, c.ipv6) << c.what;
    }
}

// The second argument says whether an IPv4 address was chosen. Types 0 and 1 fall back to IPv6
// without one, type 4 falls back to nothing, and type 6 ignores it. Types 0 and 1 look alike here
// because their difference, the listing order, is settled earlier by chooseLookupAddresses.
TEST(AddressLookupChoice, TypeSelector) {
    const struct {
        int32_t type;
        LookupText withIPv4, withoutIPv4;
    } cases[] = {
        {0, LookupText::ipv4, LookupText::ipv6},    {1, LookupText::ipv4, LookupText::ipv6},
        {4, LookupText::ipv4, LookupText::empty},   {6, LookupText::ipv6, LookupText::ipv6},
        {2, LookupText::empty, LookupText::empty},  {3, LookupText::empty, LookupText::empty},
        {5, LookupText::empty, LookupText::empty},  {7, LookupText::empty, LookupText::empty},
        {-1, LookupText::empty, LookupText::empty},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(selectLookupText(c.type, true), c.withIPv4) << c.type;
        EXPECT_EQ(selectLookupText(c.type, false), c.withoutIPv4) << c.type;
    }
}

}  // namespace
}  // namespace tvbase
