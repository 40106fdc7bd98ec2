// tvbase_LogoutServer, tvbase_StartupMutiHostProcess and tvbase_GetWebServerInfo
// against the test peer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "connection/result_codes.h"
#include "platform/platform.h"
#include "process_state.h"
#include "support/conversation.h"
#include "support/wire_bytes.h"
#include "tvbase.h"

namespace tvbase {
namespace {

using test::Bytes;
using test::Conversation;
using test::Layout;

// What a null user name must become: the process user read with a 40-byte
// buffer, or "SSPI" when that fails.
std::string processUserOrSspi() {
    char name[40] = {};
    // The size goes in as the buffer's capacity. The buffer starts zeroed, so a name written there
    // ends at its terminator when it is turned into a string.
    uint32_t size = sizeof name;
    return platform::getUserName(name, &size) ? std::string(name) : std::string("SSPI");
}

TEST(Logout, SucceedsOnTheHeadAloneAndReadsNoAnnouncedBody) {
    Conversation talk;
    // The head announces 100 body bytes that never come; reading them would fail.
    talk.peer().readRequest(Layout::extended).write(test::responseHead(Layout::extended, 356, 1));
    // The error starts at a value no step here would produce, so the check for 55 below shows that
    // success leaves the caller's variable unwritten.
    int32_t error = 55;
    // Level 140 is past 130, where requests switch to the extended layout, so the scripted peer
    // has to read and answer in that layout too.
    ASSERT_EQ(tvbase_LogoutServer(talk.connect(), "operator", 140, &error), 1);
    EXPECT_EQ(error, 55);
    const auto requests = talk.finish();
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_EQ(requests[0].size(), 256u);
    const test::RequestView view = test::readRequest(requests[0], Layout::extended);
    EXPECT_EQ(view.commandCode, 99);
    EXPECT_EQ(view.messageLength, 256);
    EXPECT_EQ(view.userName, "operator");
    EXPECT_EQ(view.serverLevel, 1);
}

TEST(Logout, NullUserNameSendsTheProcessUserOrSspi) {
    Conversation talk;
    // A message length of 256 is the head alone. That is enough for a logout, which needs no body.
    talk.peer().readRequest(Layout::extended).write(test::responseHead(Layout::extended, 256));
    int32_t error = 0;
    ASSERT_EQ(tvbase_LogoutServer(talk.connect(), nullptr, 130, &error), 1) << error;
    const auto requests = talk.finish();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(test::readRequest(requests[0], Layout::extended).userName, processUserOrSspi());
}

TEST(ControlCommands, FailuresWriteTheMappedCode) {
    // Level 100 keeps both calls in the legacy layout. Status 99 comes back as 3000 + 99 = 3099,
    // while status 6 comes back as it is. The 100 zero bytes stop inside the 256-byte head, so the
    // receive meets the end of the stream before any status can be read.
    const struct {
        const char* what;
        Bytes answer;
        int32_t code;
    } cases[] = {
        {"status 99", test::responseHead(Layout::legacy, 256, 0, 99), 3099},
        {"status 6", test::responseHead(Layout::legacy, 256, 0, 6), 6},
        {"head cut short", Bytes(100, 0), rc::kPeerClosed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            Conversation talk;
            talk.peer().readRequest(Layout::legacy).write(c.answer);
            int32_t error = 0;
            EXPECT_EQ(tvbase_LogoutServer(talk.connect(), "op", 100, &error), 0);
            EXPECT_EQ(error, c.code);
        }
        {
            // The startup call is made from a reset process state, so nothing left by an earlier
            // case or test can decide its result.
            resetProcessState();
            Conversation talk;
            talk.peer().readRequest(Layout::legacy).write(c.answer);
            int32_t error = 0;
            EXPECT_EQ(tvbase_StartupMutiHostProcess(talk.connect(), "op", 100, &error, nullptr), 0);
            EXPECT_EQ(error, c.code);
        }
    }
}

TEST(StartupMultiHost, PlainRequestIsCommand13WithTheCallersName) {
    resetProcessState();
    Conversation talk;
    // The head announces 300 - 256 = 44 body bytes and none are sent. A result of 1 therefore also
    // shows that the startup call is content with the head.
    talk.peer().readRequest(Layout::extended).write(test::responseHead(Layout::extended, 300));
    int32_t error = 0;
    // With a null last argument the request is a bare 256-byte head that carries the caller's own
    // name.
    ASSERT_EQ(tvbase_StartupMutiHostProcess(talk.connect(), "op", 135, &error, nullptr), 1)
        << error;
    const auto requests = talk.finish();
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_EQ(requests[0].size(), 256u);
    const test::RequestView view = test::readRequest(requests[0], Layout::extended);
    EXPECT_EQ(view.commandCode, 13);
    EXPECT_EQ(view.userName, "op");
    EXPECT_EQ(view.protocolLevel, 135);
}

TEST(WebServerInfo, ExtendedHeadsAtAnyLevelAndTheNumberAtOffsetOne) {
    // The number arrives high byte first in body bytes 1 to 4 and is stored low byte first: 00 00
    // 01 02 is 258 and lies in memory as 02 01 00 00. The one-byte body has no number at all,
    // which must read as zero. Levels 100 and 110 would select the legacy layout for a command
    // whose layout follows the level.
    const struct {
        int16_t level;
        Bytes body;
        uint8_t infoByte;
        uint32_t infoNumber;
        uint8_t stored[4];
    } cases[] = {
        {110, {1, 0, 0, 1, 2}, 1, 258, {2, 1, 0, 0}},
        {206, {0xFE, 0x12, 0x34, 0x56, 0x78}, 0xFE, 0x12345678, {0x78, 0x56, 0x34, 0x12}},
        {100, {9}, 9, 0, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        Conversation talk;
        // Answered in the extended layout: a legacy reading would see no length.
        talk.peer().readRequest(Layout::extended).write(test::response(Layout::extended, c.body));
        // One byte more than the record, filled like the rest, so that a write past its end shows
        // in raw[5].
        uint8_t raw[6];
        std::memset(raw, 0xEE, sizeof raw);
        auto* info = reinterpret_cast<WebServerInfo*>(raw);
        int32_t error = 44;
        ASSERT_EQ(tvbase_GetWebServerInfo(talk.connect(), "operator", c.level, &error, info), 1)
            << error;
        EXPECT_EQ(error, 44);
        EXPECT_EQ(raw[0], c.infoByte);
        EXPECT_EQ(std::memcmp(raw + 1, c.stored, 4), 0);
        // The number sits at offset 1 and is not aligned. It is copied out first because EXPECT_EQ
        // takes its arguments by reference.
        const uint32_t number = info->infoNumber;
        EXPECT_EQ(number, c.infoNumber);
        EXPECT_EQ(raw[5], 0xEE);  // five bytes, no more
        const auto requests = talk.finish();
        ASSERT_EQ(requests.size(), 1u);
        const test::RequestView view = test::readRequest(requests[0], Layout::extended);
        EXPECT_EQ(view.commandCode, 17);
        EXPECT_EQ(view.messageLength, 256);
        // The level travels as 16 unsigned bits, so the expected value is converted the same way.
        EXPECT_EQ(view.protocolLevel, static_cast<uint16_t>(c.level));
        EXPECT_EQ(view.serverLevel, 1);
        EXPECT_EQ(view.userName, "operator");
    }
}

TEST(WebServerInfo, FailuresWriteTheCodeAndLeaveTheRecordAlone) {
    // A length of 256 announces no body, which this command cannot do without. With 261 five bytes
    // are announced, but status 12 decides first and gives 3012. The 5000-byte body is over the
    // limit of 4096.
    const struct {
        const char* what;
        Bytes answer;
        int32_t code;
    } cases[] = {
        {"no body announced", test::responseHead(Layout::extended, 256), rc::kMissingBody},
        {"status 12", test::responseHead(Layout::extended, 261, 0, 12), 3012},
        {"body over 4096 bytes", test::response(Layout::extended, Bytes(5000, 1)),
         rc::kBodyTooLong},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Conversation talk;
        talk.peer().readRequest(Layout::extended).write(c.answer);
        // Filled with 0xEE so that even a partly decoded record would be noticed in the loop at
        // the end.
        uint8_t raw[5];
        std::memset(raw, 0xEE, sizeof raw);
        int32_t error = 0;
        EXPECT_EQ(tvbase_GetWebServerInfo(talk.connect(), "op", 110, &error,
                                          reinterpret_cast<WebServerInfo*>(raw)),
                  0);
        EXPECT_EQ(error, c.code);
        for (uint8_t b : raw) EXPECT_EQ(b, 0xEE);
    }
}

TEST(WebServerInfo, NullUserNameSendsTheProcessUserOrSspi) {
    Conversation talk;
    talk.peer()
        .readRequest(Layout::extended)
        .write(test::response(Layout::extended, {1, 2, 3, 4, 5}));
    // Left unset on purpose of the check: only the user name in the request matters here, not what
    // is decoded.
    WebServerInfo info;
    int32_t error = 0;
    ASSERT_EQ(tvbase_GetWebServerInfo(talk.connect(), nullptr, 110, &error, &info), 1) << error;
    const auto requests = talk.finish();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(test::readRequest(requests[0], Layout::extended).userName, processUserOrSspi());
}

}  // namespace
}  // namespace tvbase
