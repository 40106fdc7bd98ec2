// The host information list against the test peer: both record layouts, the
// address spread into AddressArray form, the state code, the named request
// variants and the life of the remembered name.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "connection/result_codes.h"
#include "process_state.h"
#include "queries/list_state.h"
#include "support/conversation.h"
#include "support/wire_bytes.h"
#include "tvbase.h"

namespace tvbase {
namespace {

using test::Bytes;
using test::Conversation;
using test::Layout;

// One wire record, written from the server's table: short 512 or long 640 bytes.
struct WireRecord {
    // Each text has a field of 132 bytes, at offsets 0, 136 and 268. A text of 132 characters
    // fills its field without a terminator, and a longer one would spill into what follows.
    std::string text1 = "host-one", text2 = "second text", text3 = "third";
    // The four bytes of each value differ, so a wrong byte order or a shifted offset shows up in
    // the comparison.
    uint32_t value1 = 0x01020304, value2 = 0xA0B0C0D0;
    uint8_t ipv6[16] = {};
    uint8_t ipv4[4] = {10, 0, 0, 5};
    uint8_t stateBits = 1;
    // The ten values count up from this base and the block bytes from the next one, so an element
    // copied to the wrong place is noticed.
    uint32_t valueBase = 0x10000000;
    uint8_t blockBase = 0x40;

    // The size must be at least 468, because the fields up to that offset are written without a
    // bounds check. Only the block and the tail behind it depend on the size.
    Bytes bytes(size_t size) const {
        Bytes b(size, 0);
        std::memcpy(b.data() + 0, text1.data(), text1.size());
        test::put32(b, 132, value1);
        std::memcpy(b.data() + 136, text2.data(), text2.size());
        std::memcpy(b.data() + 268, text3.data(), text3.size());
        std::memcpy(b.data() + 400, ipv6, 16);
        std::memcpy(b.data() + 416, ipv4, 4);
        test::put32(b, 420, value2);
        b[424] = stateBits;
        // These bytes are set so that a reader taking more than the one state byte would deliver
        // visible garbage.
        b[425] = b[426] = b[427] = 0xFF;  // unread
        for (int i = 0; i < 10; ++i) test::put32(b, 428 + 4 * i, valueBase + i);
        // The block needs bytes 468 to 515, but a short record ends at 511, so only 44 of its 48
        // bytes fit there. The second condition stops the loop at the record's end.
        for (size_t i = 0; i < 48 && 468 + i < size; ++i)
            b[468 + i] = static_cast<uint8_t>(blockBase + i);
        for (size_t i = 516; i < size; ++i) b[i] = 0x99;  // unread tail
        return b;
    }
};

// The records stand back to back without padding, as in a response body. A count of zero gives an
// empty body, which the 639-byte case below relies on.
Bytes repeat(const Bytes& record, int times) {
    Bytes all;
    for (int i = 0; i < times; ++i) all.insert(all.end(), record.begin(), record.end());
    return all;
}

// Little-endian readers over an entry, by the caller's offsets.
uint16_t le16(const uint8_t* p, size_t at) {
    return static_cast<uint16_t>(p[at] | p[at + 1] << 8);
}
uint32_t le32(const uint8_t* p, size_t at) {
    // The top byte is made unsigned before the shift. A uint8_t is promoted to int, and 0xA0 << 24
    // does not fit a signed 32-bit int.
    return p[at] | p[at + 1] << 8 | p[at + 2] << 16 | static_cast<uint32_t>(p[at + 3]) << 24;
}

class HostInfo : public ::testing::Test {
  protected:
    // The reset also covers the remembered host name, which would otherwise change the command
    // code and length of the next test's request.
    void SetUp() override { resetProcessState(); }
    void TearDown() override { resetProcessState(); }

    // One Count at level, answered by responses; the requests come back in requests_.
    int32_t count(int16_t level, const std::vector<Bytes>& responses, int16_t* n, int32_t* error,
                  const char* name = nullptr) {
        // The level is compared as unsigned, so -1 counts as 65535 and takes the extended head.
        // This limit of 130 is separate from the one for records, which become long at 150: levels
        // 130 to 149 pair an extended head with short records.
        const Layout layout =
            static_cast<uint16_t>(level) >= 130 ? Layout::extended : Layout::legacy;
        Conversation talk;
        talk.peer().readRequest(layout);
        for (const Bytes& r : responses) talk.peer().write(r);
        const int32_t result =
            tvbase_GetVBHostInfCount(talk.connect(), "operator", level, error, n, name);
        requests_ = talk.finish();
        // Only the first request is decoded. If a call sends nothing, lastRequest_ keeps the view
        // of an earlier call.
        if (!requests_.empty()) lastRequest_ = test::readRequest(requests_[0], layout);
        return result;
    }

    std::vector<HostInfoEntry> data(int16_t maxCount, int16_t index, int16_t* delivered) {
        std::vector<HostInfoEntry> entries(maxCount > 0 ? maxCount : 1);
        // The fill makes bytes the call leaves unwritten stand out, so the zeros expected in
        // unused parts of an entry must come from the call.
        std::memset(entries.data(), 0xEE, entries.size() * sizeof entries[0]);
        EXPECT_EQ(tvbase_GetVBHostInfData(entries.data(), maxCount, index, delivered), 1);
        // The vector is cut to the delivered count so that its size can be compared directly; a
        // negative count gives an empty vector.
        entries.resize(*delivered > 0 ? *delivered : 0);
        return entries;
    }

    std::vector<Bytes> requests_;
    test::RequestView lastRequest_{};
};

TEST_F(HostInfo, BothLayoutsByLevel) {
    WireRecord record;
    // ::ffff:192.0.2.1
    const uint8_t mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 192, 0, 2, 1};
    std::memcpy(record.ipv6, mapped, 16);
    // 149 and 150 lie on either side of the record limit, and -1 and 0 show that a negative level
    // counts as a very high one. All four records carry the same IPv6 address and block.
    const struct {
        int16_t level;
        size_t recordSize;
        bool longLayout;
    } cases[] = {{149, 512, false}, {150, 640, true}, {-1, 640, true}, {0, 512, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        const Layout layout =
            static_cast<uint16_t>(c.level) >= 130 ? Layout::extended : Layout::legacy;
        int16_t n = 0;
        int32_t error = 0;
        ASSERT_EQ(count(c.level, {test::response(layout, record.bytes(c.recordSize))}, &n, &error),
                  1)
            << error;
        ASSERT_EQ(n, 1);
        // No name has been given or remembered, so the plain command goes out with a head and no
        // body.
        EXPECT_EQ(lastRequest_.commandCode, 11);
        EXPECT_EQ(lastRequest_.messageLength, 256);
        int16_t delivered = 0;
        const auto entries = data(1, 0, &delivered);
        ASSERT_EQ(delivered, 1);
        // The entry is read by byte offset and not by member name, which pins the layout callers
        // depend on: reordering or repacking HostInfoEntry fails here even if the code still
        // compiles.
        const auto* e = reinterpret_cast<const uint8_t*>(&entries[0]);
        EXPECT_STREQ(reinterpret_cast<const char*>(e + 0), "host-one");
        EXPECT_EQ(le32(e, 132), 0x01020304u);
        EXPECT_STREQ(reinterpret_cast<const char*>(e + 136), "second text");
        EXPECT_STREQ(reinterpret_cast<const char*>(e + 268), "third");
        // Each IPv4 byte widens to 16 bits, so the four bytes take entry offsets 400 to 407 and
        // the IPv6 values start at 408. On the wire the order is the reverse, with IPv6 at 400 and
        // IPv4 at 416.
        const uint16_t octets[4] = {10, 0, 0, 5};
        for (int i = 0; i < 4; ++i) EXPECT_EQ(le16(e, 400 + 2 * i), octets[i]);
        // A mapped address uses all ten places: six 16-bit groups and then the four IPv4 bytes
        // singly. Entries from short records have zeros here, although the wire record holds the
        // address.
        const uint32_t v6Long[10] = {0, 0, 0, 0, 0, 65535, 192, 0, 2, 1};
        for (int i = 0; i < 10; ++i) {
            EXPECT_EQ(le32(e, 408 + 4 * i), c.longLayout ? v6Long[i] : 0u) << i;
        }
        EXPECT_EQ(le32(e, 448), 0xA0B0C0D0u);
        for (int i = 0; i < 10; ++i) EXPECT_EQ(le32(e, 452 + 4 * i), 0x10000000u + i);
        EXPECT_EQ(e[492], 1);
        for (int i = 0; i < 48; ++i) {
            // Short records deliver no block at all, not even the 44 bytes that fit into them.
            EXPECT_EQ(e[493 + i], c.longLayout ? 0x40 + i : 0) << i;
        }
        // The three bytes behind the block must be cleared too, so that no old buffer content
        // reaches the caller.
        for (int i = 541; i < 544; ++i) EXPECT_EQ(e[i], 0);
    }
}

TEST_F(HostInfo, IPv6AddressForms) {
    // Groups are read high byte first: 0x20, 0x01 gives 8193 and 0x0d, 0xb8 gives 3512. An
    // ordinary address fills eight places and leaves the last two zero. The fourth case has ffff
    // in bytes 10 and 11 but other bytes set before them, so it stays in the ordinary form.
    const struct {
        uint8_t address[16];
        uint32_t values[10];
    } cases[] = {
        {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
         {8193, 3512, 0, 0, 0, 0, 0, 1, 0, 0}},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 192, 0, 2, 1},
         {0, 0, 0, 0, 0, 65535, 192, 0, 2, 1}},
        // Only ffff in bytes 10 and 11 makes the mapped form.
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFE, 192, 0, 2, 1},
         {0, 0, 0, 0, 0, 0xFFFE, 0xC000, 0x0201, 0, 0}},
        {{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 1, 2, 3, 4},
         {0xfe80, 0, 0, 0, 0xffff, 0xffff, 0x0102, 0x0304, 0, 0}},
    };
    std::vector<Bytes> records;
    Bytes body;
    for (const auto& c : cases) {
        WireRecord record;
        std::memcpy(record.ipv6, c.address, 16);
        const Bytes b = record.bytes(640);
        body.insert(body.end(), b.begin(), b.end());
    }
    int16_t n = 0;
    int32_t error = 0;
    // Level 200 selects long records, the only ones whose IPv6 address is delivered. Four of them
    // take 2560 bytes and fit into one body.
    ASSERT_EQ(count(200, {test::response(Layout::extended, body)}, &n, &error), 1) << error;
    ASSERT_EQ(n, 4);
    int16_t delivered = 0;
    const auto entries = data(4, 0, &delivered);
    ASSERT_EQ(delivered, 4);
    for (size_t k = 0; k < 4; ++k) {
        const auto* e = reinterpret_cast<const uint8_t*>(&entries[k]);
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(le32(e, 408 + 4 * i), cases[k].values[i]) << k << " " << i;
        // Both parts come from the one record.
        EXPECT_EQ(le16(e, 400), 10);
        EXPECT_EQ(le16(e, 406), 5);
    }
}

TEST_F(HostInfo, StateBitsMapToACode) {
    // Bit 1 is looked at first and gives 0, so 2, 3 and 7 end there. Otherwise bit 0 gives 1,
    // which is why 5 is 1 and not 2. Otherwise bit 2 gives 2, and anything else gives 0. Higher
    // bits have no effect: 8 gives 0, and 0xFC gives 2 through bit 2 alone.
    const struct {
        uint8_t bits, state;
    } cases[] = {{3, 0}, {5, 1}, {4, 2}, {0, 0}, {8, 0}, {2, 0}, {1, 1}, {7, 0}, {0xFC, 2}};
    Bytes body;
    for (const auto& c : cases) {
        WireRecord record;
        record.stateBits = c.bits;
        const Bytes b = record.bytes(512);
        body.insert(body.end(), b.begin(), b.end());
    }
    // Nine short records need two responses.
    const Bytes first(body.begin(), body.begin() + 8 * 512),
        second(body.begin() + 8 * 512, body.end());
    int16_t n = 0;
    int32_t error = 0;
    ASSERT_EQ(
        count(100,
              {test::response(Layout::legacy, first, 1), test::response(Layout::legacy, second)},
              &n, &error),
        1)
        << error;
    ASSERT_EQ(n, 9);
    int16_t delivered = 0;
    const auto entries = data(9, 0, &delivered);
    ASSERT_EQ(delivered, 9);
    // Entry k is compared with case k, so records must come out in the order they arrived, across
    // responses as well. Unlike the definition list, this one is not sorted.
    for (size_t k = 0; k < 9; ++k)
        EXPECT_EQ(entries[k].state, cases[k].state) << int(cases[k].bits);
}

TEST_F(HostInfo, RecordsPerBodyAndIgnoredRemainders) {
    // The count is the body size divided by the record size, rounded down: 1000 / 512 is 1 and
    // 4095 / 640 is 6. A body of 639 bytes is shorter than one long record and gives a successful
    // Count of zero.
    const struct {
        int16_t level;
        size_t bodySize;
        int16_t records;
    } cases[] = {{100, 1000, 1}, {100, 4096, 8}, {150, 3840, 6}, {150, 639, 0}, {160, 4095, 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bodySize);
        const Layout layout = c.level >= 130 ? Layout::extended : Layout::legacy;
        const size_t size = c.level >= 150 ? 640 : 512;
        Bytes body = repeat(WireRecord{}.bytes(size), static_cast<int>(c.bodySize / size));
        // Whole records are built first and the rest is filled with 0x77, bytes that belong to no
        // record.
        body.resize(c.bodySize, 0x77);
        int16_t n = -1;
        int32_t error = 0;
        ASSERT_EQ(count(c.level, {test::response(layout, body)}, &n, &error), 1) << error;
        EXPECT_EQ(n, c.records);
    }
}

TEST_F(HostInfo, TextsWithoutTerminatorAreCutInsideTheirFields) {
    WireRecord record;
    // This text fills its field to the last byte, so one character has to give way to the
    // terminator. The next text, with 131 characters, is the longest that comes through whole.
    record.text1 = std::string(132, 'a');
    record.text2 = std::string(131, 'b');
    int16_t n = 0;
    int32_t error = 0;
    ASSERT_EQ(count(100, {test::response(Layout::legacy, record.bytes(512))}, &n, &error), 1);
    int16_t delivered = 0;
    const auto entries = data(1, 0, &delivered);
    ASSERT_EQ(delivered, 1);
    EXPECT_EQ(std::string(entries[0].text1), std::string(131, 'a'));
    // value1 directly follows the first text, so a terminator written one byte too far would
    // damage it.
    EXPECT_EQ(entries[0].value1, 0x01020304u);
    EXPECT_EQ(std::string(entries[0].text2), std::string(131, 'b'));
}

TEST_F(HostInfo, LastPageReleasesTheLongCache) {
    const Bytes body = repeat(WireRecord{}.bytes(640), 5);
    int16_t n = 0;
    int32_t error = 0;
    ASSERT_EQ(count(150, {test::response(Layout::extended, body)}, &n, &error), 1);
    ASSERT_EQ(n, 5);
    int16_t delivered = 0;
    EXPECT_EQ(data(3, 0, &delivered).size(), 3u);
    // The first page ends at 3 of 5 and leaves the cache alone. The second asks up to 6, delivers
    // the two entries left and then releases it.
    EXPECT_EQ(listState().hostInfoLongCache.count(), 5);
    EXPECT_EQ(data(3, 3, &delivered).size(), 2u);
    EXPECT_EQ(listState().hostInfoLongCache.count(), 0);
    EXPECT_EQ(data(3, 0, &delivered).size(), 0u);
    EXPECT_EQ(delivered, 0);
}

TEST_F(HostInfo, FailedCountKeepsTheEarlierList) {
    int16_t n = 0;
    int32_t error = 0;
    ASSERT_EQ(count(100, {test::response(Layout::legacy, repeat(WireRecord{}.bytes(512), 2))}, &n,
                    &error),
              1);
    int16_t failed = -7;
    // The first response is good and brings one record, and the second refuses with status 92,
    // reported as 3092. The two entries read afterwards are therefore the old list and not the
    // partial new one.
    EXPECT_EQ(count(100,
                    {test::response(Layout::legacy, WireRecord{}.bytes(512), 1),
                     test::responseHead(Layout::legacy, 256, 0, 92)},
                    &failed, &error),
              0);
    EXPECT_EQ(error, 3092);
    EXPECT_EQ(failed, -7);
    int16_t delivered = 0;
    EXPECT_EQ(data(5, 0, &delivered).size(), 2u);
}

TEST_F(HostInfo, MoreThan32767RecordsAreRefusedAndTheEarlierListStays) {
    int16_t n = 0;
    int32_t error = 0;
    ASSERT_EQ(count(100, {test::response(Layout::legacy, repeat(WireRecord{}.bytes(512), 2))}, &n,
                    &error),
              1);
    // 4096 full short responses: 32768 records.
    const Bytes full = test::response(Layout::legacy, repeat(WireRecord{}.bytes(512), 8), 1);
    std::vector<Bytes> responses(4096, full);
    int16_t tooMany = -7;
    EXPECT_EQ(count(100, responses, &tooMany, &error), 0);
    EXPECT_EQ(error, rc::kTooManyRecords);
    EXPECT_EQ(tooMany, -7);
    int16_t delivered = 0;
    EXPECT_EQ(data(5, 0, &delivered).size(), 2u);
}

TEST_F(HostInfo, NamedVariantsFollowTheRememberedName) {
    // A named request carries a 128-byte body behind the 256-byte head, which gives the length
    // 384. Comparing the whole body also checks the zeros behind the name.
    auto namedBody = [](const std::string& name) {
        Bytes body(128, 0);
        std::memcpy(body.data(), name.data(), name.size());
        return body;
    };
    int16_t n = 0;
    int32_t error = 0;
    const Bytes empty = test::responseHead(Layout::legacy, 256);

    ASSERT_EQ(count(100, {empty}, &n, &error), 1);
    EXPECT_EQ(lastRequest_.commandCode, 11);
    EXPECT_EQ(requests_[0].size(), 256u);

    // The longer name goes first on purpose: if the buffer were not cleared, the B of hostAB would
    // remain behind hostA.
    ASSERT_EQ(count(100, {empty}, &n, &error, "hostAB"), 1);
    ASSERT_EQ(count(100, {empty}, &n, &error, "hostA"), 1);
    EXPECT_EQ(lastRequest_.commandCode, 15);
    EXPECT_EQ(lastRequest_.messageLength, 384);
    EXPECT_EQ(lastRequest_.body, namedBody("hostA"));  // nothing of "hostAB" behind it

    // A null name means no change, so the remembered one is sent again and the command stays 15.
    ASSERT_EQ(count(100, {empty}, &n, &error, nullptr), 1);
    EXPECT_EQ(lastRequest_.commandCode, 15);
    EXPECT_EQ(lastRequest_.body, namedBody("hostA"));

    // A name set by a failing Count stands.
    const Bytes refused = test::responseHead(Layout::legacy, 256, 0, 4);
    // The name is stored before the outcome is known, and unlike the list it is not rolled back
    // when the server refuses.
    EXPECT_EQ(count(100, {refused}, &n, &error, "hostB"), 0);
    EXPECT_EQ(error, 3004);
    ASSERT_EQ(count(100, {empty}, &n, &error), 1);
    EXPECT_EQ(lastRequest_.body, namedBody("hostB"));

    // The start-up call sets it too, and its variant follows it.
    {
        Conversation talk;
        talk.peer().readRequest(Layout::legacy).write(empty);
        // Start-up and Count share one remembered name. With a name start-up sends command 16,
        // without one 13; for Count the pair is 15 and 11.
        ASSERT_EQ(tvbase_StartupMutiHostProcess(talk.connect(), nullptr, 100, &error, "groupA"), 1)
            << error;
        const auto requests = talk.finish();
        ASSERT_EQ(requests.size(), 1u);
        const test::RequestView view = test::readRequest(requests[0], Layout::legacy);
        EXPECT_EQ(view.commandCode, 16);
        EXPECT_EQ(view.messageLength, 384);
        EXPECT_EQ(requests[0].size(), 384u);
        EXPECT_EQ(view.body, namedBody("groupA"));
        EXPECT_EQ(view.userName, "");
    }
    ASSERT_EQ(count(100, {empty}, &n, &error), 1);
    EXPECT_EQ(lastRequest_.commandCode, 15);
    EXPECT_EQ(lastRequest_.body, namedBody("groupA"));
    {
        Conversation talk;
        talk.peer().readRequest(Layout::legacy).write(empty);
        // This call ends the remembering: the request is back to a bare head with command 13, and
        // the Count after it uses command 11 although it passes null, which by itself would have
        // kept groupA.
        ASSERT_EQ(tvbase_StartupMutiHostProcess(talk.connect(), "op", 100, &error, ""), 1);
        const auto requests = talk.finish();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].size(), 256u);
        EXPECT_EQ(test::readRequest(requests[0], Layout::legacy).commandCode, 13);
    }
    ASSERT_EQ(count(100, {empty}, &n, &error, nullptr), 1);
    EXPECT_EQ(lastRequest_.commandCode, 11);
}

TEST_F(HostInfo, NameOver127CharactersIsRefusedAndChangesNothing) {
    int16_t n = 0;
    int32_t error = 0;
    const Bytes empty = test::responseHead(Layout::legacy, 256);
    ASSERT_EQ(count(100, {empty}, &n, &error, std::string(127, 'k').c_str()), 1);
    // 127 characters and one terminator fill the 128-byte field exactly, which makes this the
    // longest name that can be sent.
    Bytes longest(128, 'k');
    longest[127] = 0;
    EXPECT_EQ(lastRequest_.body, longest);

    n = -7;
    {
        Conversation talk;
        // The length is checked before anything is sent. The peer has no script here, and the
        // empty request list shows that the connection was not used.
        EXPECT_EQ(tvbase_GetVBHostInfCount(talk.connect(), "op", 100, &error, &n,
                                           std::string(128, 'x').c_str()),
                  0);
        EXPECT_EQ(error, rc::kArgumentTooLong);
        EXPECT_EQ(n, -7);
        EXPECT_TRUE(talk.finish().empty());
    }
    {
        Conversation talk;
        // Start-up applies the same limit and also refuses before sending.
        EXPECT_EQ(tvbase_StartupMutiHostProcess(talk.connect(), nullptr, 100, &error,
                                                std::string(200, 'y').c_str()),
                  0);
        EXPECT_EQ(error, rc::kArgumentTooLong);
        EXPECT_TRUE(talk.finish().empty());
    }
    // Both refusals leave the earlier name in place, whole and not replaced by a shortened copy of
    // the new one.
    EXPECT_EQ(std::string(listState().rememberedName), std::string(127, 'k'));
}

}  // namespace
}  // namespace tvbase
