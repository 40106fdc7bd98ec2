// tvbase_EnvServer against the test peer: decoding, the head it sends, and the
// record left alone on every failure.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "connection/result_codes.h"
#include "support/conversation.h"
#include "support/wire_bytes.h"
#include "tvbase.h"

namespace tvbase {
namespace {

using test::Bytes;
using test::Conversation;
using test::Layout;

// A 47-byte environment body from its fields, offsets as the server lays them out.
Bytes environmentBody(uint8_t first, uint16_t number, uint8_t flags, uint32_t valueBase,
                      uint8_t last, uint16_t lastNumber) {
    // The offsets add up to 47: one byte, a 16-bit number at 1, the flags at 3, ten 32-bit values
    // from 4 to 43, one byte at 44 and a 16-bit number at 45.
    Bytes body(47, 0);
    body[0] = first;
    test::put16(body, 1, number);
    body[3] = flags;
    // Each value is one more than the value before it, so a decoder that swaps, skips or shifts
    // entries cannot match by chance.
    for (int i = 0; i < 10; ++i) test::put32(body, 4 + 4 * i, valueBase + static_cast<uint32_t>(i));
    body[44] = last;
    test::put16(body, 45, lastNumber);
    return body;
}

// The cases fill this by position, so the order of the members matters. It is not the order of the
// body: flag bit 1 comes last, apart from flag bit 0.
struct Expected {
    uint16_t firstByte, number;
    uint32_t valueBase;  // 0: all values zero
    uint8_t flagBit0, lastByte;
    uint16_t lastNumber, flagBit1;
};

void expectRecord(const EnvironmentRecord& r, const Expected& e) {
    EXPECT_EQ(r.firstByte, e.firstByte);
    EXPECT_EQ(r.number, e.number);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(r.values[i], e.valueBase == 0 ? 0u : e.valueBase + static_cast<uint32_t>(i)) << i;
    }
    EXPECT_EQ(r.flagBit0, e.flagBit0);
    EXPECT_EQ(r.lastByte, e.lastByte);
    EXPECT_EQ(r.lastNumber, e.lastNumber);
    EXPECT_EQ(r.flagBit1, e.flagBit1);
    // Where the caller filled the record with 0xEE beforehand, zeros here mean that the call wrote
    // the reserved bytes too.
    for (uint8_t b : r.reserved) EXPECT_EQ(b, 0);
}

TEST(Environment, DecodesTheBody) {
    const Bytes full20 = environmentBody(0xAB, 20, 3, 0x01020304, 0xCD, 0xBEEF);
    // The ten values are delivered from number 20 upward and are zero below it. The number 0x8000
    // would be negative as a signed 16-bit value, so that case holds the comparison to unsigned.
    // Flags 0xFC have bits 0 and 1 clear and every higher bit set, which must not leak into either
    // flag. The 4-byte body ends right after the flags, so its values read zero although its
    // number is 20.
    const struct {
        const char* what;
        Bytes body;
        Expected expected;
    } cases[] = {
        {"number 19 hides the values",
         environmentBody(7, 19, 0, 0x11223344, 9, 300),
         {7, 19, 0, 0, 9, 300, 0}},
        {"number 20 shows them", full20, {0xAB, 20, 0x01020304, 1, 0xCD, 0xBEEF, 1}},
        {"number above 0x7FFF counts as large",
         environmentBody(1, 0x8000, 1, 5, 2, 3),
         {1, 0x8000, 5, 1, 2, 3, 0}},
        {"flag bits 0xFC give neither flag",
         environmentBody(1, 25, 0xFC, 9, 2, 3),
         {1, 25, 9, 0, 2, 3, 0}},
        {"flag bit 1 alone", environmentBody(1, 25, 2, 9, 2, 3), {1, 25, 9, 0, 2, 3, 1}},
        {"a 4-byte body: the rest reads zero",
         Bytes(full20.begin(), full20.begin() + 4),
         {0xAB, 20, 0, 1, 0, 0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Conversation talk;
        talk.peer().readRequest(Layout::legacy).write(test::response(Layout::legacy, c.body));
        EnvironmentRecord record;
        // The fill makes a field the decoder forgets show up as 0xEE bytes instead of passing as a
        // zero.
        std::memset(&record, 0xEE, sizeof record);
        int32_t error = 77;
        ASSERT_EQ(tvbase_EnvServer(talk.connect(), "operator", 120, &error, &record), 1);
        EXPECT_EQ(error, 77);  // written only on failure
        expectRecord(record, c.expected);
    }
}

TEST(Environment, SendsCommand12InTheLayoutOfTheLevel) {
    // Level 129 is the last legacy one and 130 the first extended one. Level -1 is read as
    // unsigned, which puts it far above 130, and it goes out as 0xFFFF. The server level field
    // follows the layout: 0 in legacy, 1 in extended.
    const struct {
        int16_t level;
        Layout layout;
        uint16_t serverLevel;
    } cases[] = {{129, Layout::legacy, 0}, {130, Layout::extended, 1}, {-1, Layout::extended, 1}};
    for (const auto& c : cases) {
        Conversation talk;
        // The answer has to use the layout of the request, because the call reads the response
        // head in the same layout it sent.
        talk.peer().readRequest(c.layout).write(
            test::response(c.layout, environmentBody(1, 20, 0, 1, 2, 3)));
        EnvironmentRecord record;
        int32_t error = 0;
        ASSERT_EQ(tvbase_EnvServer(talk.connect(), "operator", c.level, &error, &record), 1)
            << error;
        const auto requests = talk.finish();
        ASSERT_EQ(requests.size(), 1u);
        ASSERT_EQ(requests[0].size(), 256u);
        const test::RequestView view = test::readRequest(requests[0], c.layout);
        EXPECT_EQ(view.commandCode, 12);
        EXPECT_EQ(view.messageLength, 256);
        EXPECT_EQ(view.userName, "operator");
        EXPECT_EQ(view.protocolLevel, static_cast<uint16_t>(c.level));
        EXPECT_EQ(view.serverLevel, c.serverLevel);
    }
}

TEST(Environment, MoreFollowsIsIgnored) {
    Conversation talk;
    // Had the call waited for a second response it would meet the closed stream.
    talk.peer()
        .readRequest(Layout::legacy)
        .write(test::response(Layout::legacy, environmentBody(4, 20, 1, 10, 5, 6), 1));
    EnvironmentRecord record;
    int32_t error = 0;
    ASSERT_EQ(tvbase_EnvServer(talk.connect(), "operator", 100, &error, &record), 1) << error;
    // The flags byte was 1, so flag bit 0 is set and flag bit 1 is clear. The values run from 10
    // to 19.
    expectRecord(record, {4, 20, 10, 1, 5, 6, 0});
}

TEST(Environment, FailuresWriteTheCodeAndLeaveTheRecordAlone) {
    Bytes longBody = environmentBody(1, 20, 3, 1, 2, 3);
    // 4097 is one byte over the longest body accepted, so this case sits right at the limit.
    longBody.resize(4097, 0x5A);
    // Status 5 becomes 3000 + 5 = 3005, and it wins over the 47 body bytes its head announces.
    // Status 0xFFFF comes back as -1, its value as a signed 16-bit number, with no 3000 added. A
    // length of 255 would mean a body of -1 bytes, and 256 a body of none; the two have separate
    // codes.
    const struct {
        const char* what;
        Bytes answer;
        bool closeEarly;
        int32_t code;
    } cases[] = {
        {"status 5", test::responseHead(Layout::legacy, 256 + 47, 0, 5), false, 3005},
        {"status 0xFFFF", test::responseHead(Layout::legacy, 256, 0, 0xFFFF), false, -1},
        {"no body announced", test::responseHead(Layout::legacy, 256), false, rc::kMissingBody},
        {"length below the head", test::responseHead(Layout::legacy, 255), false,
         rc::kBadMessageLength},
        {"body over 4096 bytes", test::response(Layout::legacy, longBody), false, rc::kBodyTooLong},
        {"stream closed inside the body", Bytes(test::responseHead(Layout::legacy, 256 + 47)), true,
         rc::kPeerClosed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Conversation talk;
        talk.peer().readRequest(Layout::legacy).write(c.answer);
        // Closing straight after the head ends the stream where the 47 announced bytes should
        // begin.
        if (c.closeEarly) talk.peer().closeConnection();
        EnvironmentRecord record;
        std::memset(&record, 0xEE, sizeof record);
        int32_t error = 0;
        EXPECT_EQ(tvbase_EnvServer(talk.connect(), "operator", 100, &error, &record), 0);
        EXPECT_EQ(error, c.code);
        // The record is compared as raw bytes, so every byte of it is covered, whichever field it
        // belongs to.
        const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
        for (size_t i = 0; i < sizeof record; ++i) ASSERT_EQ(bytes[i], 0xEE) << i;
    }
}

TEST(Environment, UserNameThatDoesNotFitTheHeadIsRefusedBeforeSending) {
    Conversation talk;
    EnvironmentRecord record;
    int32_t error = 0;
    // The legacy name field has 24 bytes and one of them is the terminator, so 24 characters are
    // one too many.
    const std::string name(24, 'n');  // 23 fit the legacy head
    EXPECT_EQ(tvbase_EnvServer(talk.connect(), name.c_str(), 100, &error, &record), 0);
    EXPECT_EQ(error, rc::kUserNameTooLong);
    // The connection was opened, yet the peer must have seen no request: the length is checked
    // while the head is built, before any send.
    EXPECT_TRUE(talk.finish().empty());
}

TEST(Environment, MissingPointersAreRefused) {
    EnvironmentRecord record;
    int32_t error = 0;
    // No peer stands behind handle 0, so the code has to come from the argument check and not from
    // a failed send.
    EXPECT_EQ(tvbase_EnvServer(0, "u", 100, &error, nullptr), 0);
    EXPECT_EQ(error, rc::kNullArgument);
    // Without an error pointer there is nowhere to put a code, and the return value of 0 is the
    // only sign of failure.
    EXPECT_EQ(tvbase_EnvServer(0, "u", 100, nullptr, &record), 0);
}

}  // namespace
}  // namespace tvbase
