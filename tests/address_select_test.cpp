// Which resolved address is tried, in which order, on made-up resolver lists.
#include "connection/address_select.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "connection/connect.h"
#include "connection/result_codes.h"

namespace tvbase {
namespace {

using platform::ResolvedAddress;

// Checks which entries of a resolver list connectPreferred hands to its callback, in which order,
// and what is left in the ConnectionContext afterwards. The order tests build a vector of
// ResolvedAddress, wrap its storage in a ResolvedList and pass attempt with an Attempts object as
// the user pointer. That object scripts acceptance or refusal by attempt number and gathers the
// addresses tried, which the tests compare with pointers into their own vector. The address class
// and level tests call their functions directly on tables of inputs.
ResolvedAddress v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port = 9367) {
    ResolvedAddress r{};
    r.family = platform::kAfInet;
    r.socketType = platform::kSockStream;
    r.protocol = platform::kIpprotoTcp;
    r.address[0] = a, r.address[1] = b, r.address[2] = c, r.address[3] = d;
    r.port = port;
    return r;
}

// "fe80::1" style: the first two bytes and the last one.
ResolvedAddress v6(uint8_t b0, uint8_t b1, uint8_t last, uint16_t port = 9367) {
    // Value-initialisation zeroes all the address bytes, so bytes 2 to 14 need no assignment:
    // v6(0xFE, 0x80, 5) is fe80::5.
    ResolvedAddress r{};
    r.family = platform::kAfInet6;
    r.socketType = platform::kSockStream;
    r.protocol = platform::kIpprotoTcp;
    r.address[0] = b0, r.address[1] = b1, r.address[15] = last;
    r.port = port;
    return r;
}

ResolvedAddress v6Loopback() {
    return v6(0, 0, 1);
}

// Script and log in one object, which attempt reaches through its void* argument. Use a fresh one
// for each call of connectPreferred, since the length of tried is also the attempt counter.
struct Attempts {
    // Pointers to the list entries themselves, so two entries with equal bytes still count as
    // different. The vector behind the list must not grow or go away before the comparison.
    std::vector<const ResolvedAddress*> tried;
    std::vector<bool> outcome;  // by attempt number; missing means success
    int32_t failureCode = 1106;
};

bool attempt(const ResolvedAddress& target, ConnectionContext& context, void* user) {
    auto* attempts = static_cast<Attempts*>(user);
    // Taken before the push, so the first attempt has number 0 and reads outcome[0].
    const size_t n = attempts->tried.size();
    attempts->tried.push_back(&target);
    // Attempts past the end of the script succeed. With {false}, attempt 0 is refused and attempt
    // 1 connects; with an empty script the very first one connects. A success leaves resultCode
    // untouched.
    if (n < attempts->outcome.size() && !attempts->outcome[n]) {
        context.resultCode = attempts->failureCode;
        return false;
    }
    return true;
}

TEST(AddressClass, TheThreeIPv6ClassesAndMapped) {
    struct Case {
        // Leading bytes only; the bytes between them and the last one stay zero.
        std::vector<uint8_t> prefix;
        uint8_t last;
        bool global, site, loopback;
    };
    const Case cases[] = {
        {{0x20, 0x01, 0x0d, 0xb8}, 1, true, false, false},  // 2001:db8::1
        {{0xFF, 0x0E}, 1, true, false, false},              // global multicast
        {{0xFF, 0x05}, 1, false, true, false},              // site multicast
        {{0xFF, 0x02}, 1, false, false, false},             // link multicast
        {{0xFE, 0xC0}, 1, false, true, false},              // site-local
        {{0xFE, 0x80}, 1, false, false, false},             // link-local
        {{0xFE, 0xBF}, 1, false, false, false},             // still link-local
        {{0xFD, 0x00}, 1, true, false, false},              // unique local is global
        {{}, 1, false, false, true},                        // ::1
        {{}, 0, false, false, false},                       // ::
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 1, 2, 3}, 4, true, false, false},  // mapped
    };
    for (const Case& c : cases) {
        uint8_t a[16] = {};
        for (size_t i = 0; i < c.prefix.size(); ++i) a[i] = c.prefix[i];
        // Set after the prefix is copied. The mapped row has a prefix of 15 bytes, so its last
        // byte completes ::ffff:1.2.3.4.
        a[15] = c.last;
        EXPECT_EQ(isIPv6Global(a), c.global) << int(a[0]) << " " << int(a[1]);
        EXPECT_EQ(isIPv6Site(a), c.site) << int(a[0]) << " " << int(a[1]);
        EXPECT_EQ(isIPv6Loopback(a), c.loopback) << int(a[0]) << " " << int(a[1]);
    }
    uint8_t mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 192, 0, 2, 1};
    EXPECT_TRUE(isIPv4Mapped(mapped));
    // One non-zero byte before the FF FF pair is enough: all ten leading bytes must be zero for a
    // mapped address.
    mapped[9] = 1;
    EXPECT_FALSE(isIPv4Mapped(mapped));
}

TEST(ConnectOrder, IPv4FirstInResolverOrderThenIPv6ByClass) {
    std::vector<ResolvedAddress> items = {v6(0x20, 0x01, 1), v6Loopback(), v6(0xFE, 0xC0, 2),
                                          v4(10, 0, 0, 1), v4(10, 0, 0, 2)};
    platform::ResolvedList list{items.data(), static_cast<int>(items.size())};
    Attempts attempts;
    // Four refusals force the walk through the whole list, so the complete order becomes visible.
    attempts.outcome = {false, false, false, false, true};
    ConnectionContext context{};
    ASSERT_EQ(connectPreferred(list, false, context, attempt, &attempts), 1);
    // Both IPv4 entries in list order, then 2001::1 as global, fec0::2 as site-local and ::1 last,
    // although the list itself starts with the IPv6 ones.
    const std::vector<const ResolvedAddress*> expected = {&items[3], &items[4], &items[0],
                                                          &items[2], &items[1]};
    EXPECT_EQ(attempts.tried, expected);
    // Loopback connected: eight-group form.
    EXPECT_EQ(+context.serverAddress.ipv6Value[7], 1u);
    // The IPv4 form stays empty when an IPv6 address wins. The unary plus makes a temporary value,
    // so the macro binds its reference to that and not to the field.
    EXPECT_EQ(+context.serverAddress.ipv4Octet[0], 0);
}

TEST(ConnectOrder, FirstIPv4RefusesSecondAccepts) {
    // The ports differ (9367 by default, 4000 here), so the port in the context shows which entry
    // won.
    std::vector<ResolvedAddress> items = {v4(10, 0, 0, 1), v4(10, 0, 0, 2, 4000)};
    platform::ResolvedList list{items.data(), 2};
    Attempts attempts;
    attempts.outcome = {false, true};
    ConnectionContext context{};
    ASSERT_EQ(connectPreferred(list, false, context, attempt, &attempts), 1);
    EXPECT_EQ(+context.serverAddress.ipv4Octet[3], 2);
    EXPECT_EQ(context.port, 4000);
    // The refusal stays recorded; the export reports 0 on success regardless.
    EXPECT_EQ(context.resultCode, 1106);
}

TEST(ConnectOrder, LocalMachineSkipsIPv4LoopbackAndNeverTriesIPv6Loopback) {
    // Nothing is tried, and no code is recorded (resolveAndConnect then reports 1105).
    const std::vector<ResolvedAddress> localLists[] = {
        {v4(127, 0, 0, 1), v6Loopback(), v6(0xFE, 0x80, 5)},
        {v4(127, 0, 0, 1)},
    };
    // Copied because the table is const, while data() on the copy gives a pointer to non-const
    // entries.
    for (std::vector<ResolvedAddress> local : localLists) {
        platform::ResolvedList list{local.data(), static_cast<int>(local.size())};
        Attempts attempts;
        ConnectionContext context{};
        // The script is empty, so a single attempt would connect and return 1. The 0 therefore
        // shows that the callback was not reached.
        EXPECT_EQ(connectPreferred(list, true, context, attempt, &attempts), 0) << local.size();
        EXPECT_TRUE(attempts.tried.empty()) << local.size();
        EXPECT_EQ(context.resultCode, 0) << local.size();
    }
    std::vector<ResolvedAddress> items = {v4(127, 0, 0, 1), v6Loopback(), v6(0xFE, 0x80, 5)};
    platform::ResolvedList list{items.data(), 3};
    Attempts attempts;
    ConnectionContext context{};
    // Not the local machine (say "localhost" on a machine named otherwise): both
    // loopbacks are fair, IPv4 first, ::1 as the last resort.
    attempts.outcome = {false};
    EXPECT_EQ(connectPreferred(list, false, context, attempt, &attempts), 1);
    // The link-local fe80::5 is absent: it belongs to none of the three classes tried.
    const std::vector<const ResolvedAddress*> expected = {&items[0], &items[1]};
    EXPECT_EQ(attempts.tried, expected);
}

TEST(ConnectOrder, LinkLocalOnlyConnectsNothing) {
    std::vector<ResolvedAddress> items = {v6(0xFE, 0x80, 1), v6(0xFF, 0x02, 1)};
    platform::ResolvedList list{items.data(), 2};
    Attempts attempts;
    ConnectionContext context{};
    EXPECT_EQ(connectPreferred(list, false, context, attempt, &attempts), 0);
    EXPECT_TRUE(attempts.tried.empty());
    EXPECT_EQ(context.resultCode, 0);  // resolveAndConnect then reports 1105
}

TEST(ConnectOrder, OtherFamiliesAreSkippedAndMappedAddressKeepsItsForm) {
    ResolvedAddress other{};
    other.family = 1017;
    ResolvedAddress mapped = v6(0, 0, 1);
    const uint8_t bytes[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 192, 0, 2, 1};
    // Replaces all sixteen bytes but keeps the family, socket type and port that v6 filled in.
    std::memcpy(mapped.address, bytes, 16);
    std::vector<ResolvedAddress> items = {other, mapped};
    platform::ResolvedList list{items.data(), 2};
    Attempts attempts;
    ConnectionContext context{};
    ASSERT_EQ(connectPreferred(list, false, context, attempt, &attempts), 1);
    ASSERT_EQ(attempts.tried.size(), 1u);
    // A mapped address takes ten slots: six groups, with 0xFFFF in slot 5, then the four octets
    // one to a slot. The plain ::1 tested above takes eight, with its last group in slot 7.
    const uint32_t expected[10] = {0, 0, 0, 0, 0, 0xFFFF, 192, 0, 2, 1};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(+context.serverAddress.ipv6Value[i], expected[i]) << i;
}

TEST(Normalise, ProbeLevels) {
    // 140, 143 and 146 drop by ten, while 141 between them stays as it is, so the rule is not a
    // range. Values above 206 come down to 206, up to the int16_t maximum of 32767; zero and
    // negative values pass unchanged.
    const struct {
        int16_t in, out;
    } cases[] = {{140, 130}, {143, 133}, {146, 136}, {141, 141}, {206, 206},  {207, 206},
                 {300, 206}, {126, 126}, {-5, -5},   {0, 0},     {32767, 206}};
    for (const auto& c : cases) EXPECT_EQ(normaliseLevel(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tvbase
