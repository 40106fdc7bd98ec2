// Message heads, the send and receive loops and the standard exchange, checked
// against the byte tables of wire_bytes.h.
#include "connection/framing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "connection/result_codes.h"
#include "connection/transport.h"
#include "connection/wire.h"
#include "support/socket_hooks.h"
#include "support/wire_bytes.h"

namespace tvbase {
namespace {

using test::Bytes;
using test::Layout;
using test::ScriptedSocket;

// The context starts zeroed and only the characters are copied, so the zero behind them serves as
// the terminator. The name must therefore be shorter than the context's userName field, which is
// not checked here.
ConnectionContext contextFor(const std::string& user, int32_t level) {
    ConnectionContext context{};
    std::memcpy(context.userName, user.data(), user.size());
    context.protocolLevel = level;
    return context;
}

TEST(ByteSwap, ReversesFourBytes) {
    EXPECT_EQ(byteSwap32(0x12345678u), 0x78563412u);
    EXPECT_EQ(byteSwap32(byteSwap32(0xA1B2C3D4u)), 0xA1B2C3D4u);
}

TEST(Layout, ChosenByLevelReadAsUnsignedAndFixedForTwoCommands) {
    // For the environment command 130 is the first extended level, and -1 counts as extended
    // because it is compared as unsigned. The server info command stays legacy even at 206 and -1,
    // and the web server info command stays extended even at 0.
    const struct {
        uint16_t command;
        int32_t level;
        HeadLayout layout;
    } cases[] = {
        {CMD_ENVIRONMENT, 129, HeadLayout::legacy},
        {CMD_ENVIRONMENT, 130, HeadLayout::extended},
        {CMD_ENVIRONMENT, 0, HeadLayout::legacy},
        {CMD_ENVIRONMENT, -1, HeadLayout::extended},
        {CMD_SERVER_INFO, 206, HeadLayout::legacy},
        {CMD_SERVER_INFO, -1, HeadLayout::legacy},
        {CMD_WEB_SERVER_INFO, 110, HeadLayout::extended},
        {CMD_WEB_SERVER_INFO, 0, HeadLayout::extended},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(layoutForCommand(c.command, c.level), c.layout)
            << "command " << c.command << " level " << c.level;
    }
}

TEST(RequestHead, BothLayoutsByteForByte) {
    const struct {
        Layout layout;
        HeadLayout ours;
        int32_t level;
        uint16_t serverLevel;
    } cases[] = {
        {Layout::legacy, HeadLayout::legacy, 129, 0},
        {Layout::extended, HeadLayout::extended, 130, 1},
    };
    for (const auto& c : cases) {
        ConnectionContext context = contextFor("operator", c.level);
        uint8_t head[kHeadSize] = {};
        // The 128 is the length of a body that would follow. The builder only adds it to the
        // head's 256 for the message length, 384, and writes nothing beyond the head.
        ASSERT_EQ(buildRequestHeader(context, head, CMD_HOST_INFO_NAMED, 128, c.ours), 1);
        const test::RequestView view = test::readRequest(Bytes(head, head + kHeadSize), c.layout);
        EXPECT_EQ(view.userName, "operator");
        EXPECT_EQ(view.messageLength, 384);
        EXPECT_EQ(view.moreFollows, 0);
        EXPECT_EQ(view.commandCode, CMD_HOST_INFO_NAMED);
        EXPECT_EQ(view.protocolLevel, c.level);
        EXPECT_EQ(view.serverLevel, c.serverLevel);
        // Everything outside the name and the five fields is zero.
        const size_t nameEnd = test::headOffsets(c.layout).nameField;
        // "operator" fills bytes 0 to 7, so this loop starts at its terminator and runs to the end
        // of the name field.
        for (size_t i = 8; i < nameEnd; ++i) EXPECT_EQ(head[i], 0) << i;
        // The five fields behind the name are 16 bits each, 10 bytes together.
        for (size_t i = nameEnd + 10; i < kHeadSize; ++i) EXPECT_EQ(head[i], 0) << i;
    }
}

TEST(RequestHead, LevelTravelsAsItsLow16Bits) {
    // As a 32-bit value -2 is 0xFFFFFFFE, and the field takes the lower half, 0xFFFE.
    ConnectionContext context = contextFor("u", -2);
    uint8_t head[kHeadSize] = {};
    ASSERT_EQ(buildRequestHeader(context, head, CMD_LOGOUT, 0, HeadLayout::extended), 1);
    EXPECT_EQ(test::readRequest(Bytes(head, head + kHeadSize), Layout::extended).protocolLevel,
              0xFFFE);
}

TEST(RequestHead, UserNameMustLeaveRoomForItsTerminator) {
    // The name field has 24 bytes in the legacy head and 68 in the extended one, so 23 and 67
    // characters are the longest that fit with their terminator. The 152 characters are far past
    // the field, where an unchecked copy would run over the five fields behind it.
    const struct {
        size_t length;
        HeadLayout layout;
        int fits;
    } cases[] = {
        {23, HeadLayout::legacy, 1},    {24, HeadLayout::legacy, 0},
        {67, HeadLayout::extended, 1},  {68, HeadLayout::extended, 0},
        {152, HeadLayout::extended, 0},
    };
    for (const auto& c : cases) {
        ConnectionContext context = contextFor(std::string(c.length, 'n'), 0);
        uint8_t head[kHeadSize] = {};
        EXPECT_EQ(buildRequestHeader(context, head, CMD_LOGOUT, 0, c.layout), c.fits) << c.length;
        if (!c.fits) {
            EXPECT_EQ(context.resultCode, rc::kUserNameTooLong);
            // Nothing was written past the field, nor into it.
            for (uint8_t byte : head) ASSERT_EQ(byte, 0);
        }
    }
}

// The body length is the message length less the head's 256 bytes, exactly:
// 0 for an empty body, negative for a length that cannot be right.
TEST(ResponseHead, BodyLengthFromMessageLength) {
    // The length is taken as a signed 16-bit number: 0xFFFF is -1, and -1 - 256 gives -257. At the
    // upper end 4352 - 256 = 4096, the longest body an exchange accepts.
    const struct {
        uint16_t messageLength;
        int bodyLength;
    } cases[] = {{256, 0},  {257, 1},  {384, 128},    {4352, 4096},
                 {255, -1}, {0, -256}, {0xFFFF, -257}};
    for (Layout layout : {Layout::legacy, Layout::extended}) {
        for (const auto& c : cases) {
            ConnectionContext context{};
            const Bytes head = test::responseHead(layout, c.messageLength, 1);
            ResponseHead read{};
            const HeadLayout ours =
                layout == Layout::extended ? HeadLayout::extended : HeadLayout::legacy;
            // Reading succeeds even when the body length comes out negative. The reader only
            // reports it; refusing it is left to performExchange.
            EXPECT_TRUE(readResponseHeader(context, head.data(), ours, &read)) << c.messageLength;
            EXPECT_EQ(read.bodyLength, c.bodyLength) << c.messageLength;
            EXPECT_EQ(read.moreFollows, 1);
        }
    }
}

TEST(ResponseHead, StatusStopsTheReadAndLeavesMoreFollowsAlone) {
    ConnectionContext context{};
    const Bytes head = test::responseHead(Layout::extended, 300, 1, 5);
    ResponseHead read{};
    // Preset to a value the head does not carry, so that a write of the head's 1 would show.
    read.moreFollows = 7;
    EXPECT_FALSE(readResponseHeader(context, head.data(), HeadLayout::extended, &read));
    EXPECT_EQ(read.moreFollows, 7);
    EXPECT_EQ(context.resultCode, 3005);
}

TEST(SendAll, PartialSendsAreCompletedAndNoBufsIsRetriedAtOnce) {
    // The first send takes 1 byte, the next two fail with 10055, and the fourth takes 100. With
    // the script used up, the remaining 199 bytes go in a fifth call.
    ScriptedSocket socket;
    socket.onSend({1});
    socket.onSend({0, 10055});
    socket.onSend({0, 10055});
    socket.onSend({100});
    ConnectionContext context{};
    Bytes message(300);
    // The bytes count upward, so a piece sent twice, skipped or started at the wrong offset
    // changes what the socket collects.
    for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<uint8_t>(i);
    ASSERT_EQ(sendAll(context, message.data(), static_cast<int>(message.size())), 1);
    EXPECT_EQ(socket.sent(), message);
    EXPECT_EQ(socket.sendCalls(), 5);
    // The two failures that were retried must leave no trace in the context once the send has
    // succeeded.
    EXPECT_EQ(context.resultCode, 0);
}

TEST(SendAll, FailuresNameTheCallAndMapTheError) {
    // A send that takes nothing and reports no error has its own code, because going on would loop
    // for ever. Error 10054 is mapped to 1122, while 10035 and 10022 pass through unchanged.
    // Unlike 10055, none of them is retried.
    const struct {
        ScriptedSocket::Answer answer;
        int32_t code;
    } cases[] = {
        {{0}, rc::kNothingSent}, {{0, 10054}, 1122}, {{0, 10035}, 10035}, {{0, 10022}, 10022}};
    for (const auto& c : cases) {
        ScriptedSocket socket;
        // Ten of the 64 bytes go out first, so the failure strikes in the middle of a message and
        // not on the first call.
        socket.onSend({10});
        socket.onSend(c.answer);
        ConnectionContext context{};
        uint8_t data[64] = {};
        EXPECT_EQ(sendAll(context, data, sizeof data), 0);
        EXPECT_STREQ(context.failedCall, "send");
        EXPECT_EQ(context.resultCode, c.code);
    }
}

TEST(ReceiveAll, PiecesAreJoinedAndAnEndedStreamIsReported) {
    {
        ScriptedSocket socket;
        socket.feed(Bytes{1, 2, 3, 4, 5});
        // The first receive gives 2 bytes and the second 1, so the loop has to ask again for the
        // last 2 and place each piece behind the one before.
        socket.onRecv({2});
        socket.onRecv({1});
        ConnectionContext context{};
        uint8_t buffer[5] = {};
        ASSERT_EQ(receiveAll(context, buffer, 5), 1);
        EXPECT_EQ(Bytes(buffer, buffer + 5), (Bytes{1, 2, 3, 4, 5}));
    }
    {
        ScriptedSocket socket;
        // Only 2 of the 5 bytes ever come. The stream then ends, which must count as a failure and
        // not as a short success.
        socket.feed(Bytes{1, 2});
        ConnectionContext context{};
        uint8_t buffer[5] = {};
        EXPECT_EQ(receiveAll(context, buffer, 5), 0);
        EXPECT_STREQ(context.failedCall, "recv");
        EXPECT_EQ(context.resultCode, rc::kPeerClosed);
    }
    {
        ScriptedSocket socket;
        // A receive error is mapped like a send error: 10060 becomes 1105.
        socket.onRecv({0, 10060});
        ConnectionContext context{};
        uint8_t buffer[5] = {};
        EXPECT_EQ(receiveAll(context, buffer, 5), 0);
        EXPECT_EQ(context.resultCode, 1105);
    }
}

// The exchange against scripted answers: what is sent, what is received, and
// the lengths that are refused without a receive of a bad size.
TEST(Exchange, SendsOneMessageAndReadsTheAnnouncedBody) {
    ScriptedSocket socket;
    Bytes body(300, 0xAB);
    socket.feed(test::response(Layout::extended, body, 0, 150));
    ConnectionContext context = contextFor("admin", 150);
    ExchangeBuffer buffer;
    ResponseHead head{};
    // Four letters and 124 zeros: the whole fixed-size body is sent, not just the text in it.
    const uint8_t requestBody[128] = {'h', 'o', 's', 't'};
    ASSERT_EQ(performExchange(context, buffer, CMD_HOST_INFO_NAMED, HeadLayout::extended,
                              requestBody, sizeof requestBody, Response::withBody, &head),
              1);
    // Head and body together make 256 + 128 = 384 bytes.
    ASSERT_EQ(socket.sent().size(), 384u);
    const test::RequestView view = test::readRequest(socket.sent(), Layout::extended);
    EXPECT_EQ(view.messageLength, 384);
    EXPECT_EQ(view.body, Bytes(requestBody, requestBody + 128));
    EXPECT_EQ(head.bodyLength, 300);
    EXPECT_EQ(head.serverLevel, 150);
    EXPECT_EQ(Bytes(buffer, buffer + 300), body);
    // Nothing in this test clears the buffer, so the zeros behind the body are the work of the
    // exchange. Code that reads a field past the end of a short body then finds zero.
    for (int i = 300; i < kExchangeBufferSize; ++i) ASSERT_EQ(buffer[i], 0) << i;
}

TEST(Exchange, BadLengthsAreRefusedWithoutReceivingThem) {
    // Lengths 255, 0 and 0xFFFF give negative body lengths and are refused, even when only the
    // head is wanted. 32767 is the largest positive 16-bit length, and 4353 - 256 = 4097 is one
    // byte over the limit. 256 is a valid length, but it fails here because a body is required.
    const struct {
        uint16_t messageLength;
        Response response;
        int32_t code;
    } cases[] = {
        {255, Response::withBody, rc::kBadMessageLength},
        {0, Response::headOnly, rc::kBadMessageLength},
        {0xFFFF, Response::withBody, rc::kBadMessageLength},
        {32767, Response::withBody, rc::kBodyTooLong},
        {4353, Response::withBody, rc::kBodyTooLong},
        {256, Response::withBody, rc::kMissingBody},
    };
    for (const auto& c : cases) {
        ScriptedSocket socket;
        socket.feed(test::responseHead(Layout::legacy, c.messageLength));
        socket.feed(Bytes(5000, 1));  // more than any body: must stay unread
        ConnectionContext context = contextFor("u", 100);
        ExchangeBuffer buffer;
        ResponseHead head{};
        EXPECT_EQ(performExchange(context, buffer, CMD_ENVIRONMENT, HeadLayout::legacy, nullptr, 0,
                                  c.response, &head),
                  0);
        EXPECT_EQ(context.resultCode, c.code) << c.messageLength;
        // The one receive is the one for the head. A second would mean that a refused length had
        // been handed to the receive loop, which the 5000 waiting bytes would have satisfied.
        EXPECT_EQ(socket.recvCalls(), 1) << c.messageLength;
    }
}

TEST(Exchange, HeadOnlyAnswerLeavesAnAnnouncedBodyUnread) {
    ScriptedSocket socket;
    // The head announces 256 + 10 = 266 bytes and the body really is there, so the single receive
    // below shows that it was left alone and not merely missing.
    socket.feed(test::response(Layout::legacy, Bytes(10, 9)));
    ConnectionContext context = contextFor("u", 100);
    ExchangeBuffer buffer;
    ResponseHead head{};
    ASSERT_EQ(performExchange(context, buffer, CMD_LOGOUT, HeadLayout::legacy, nullptr, 0,
                              Response::headOnly, &head),
              1);
    EXPECT_EQ(socket.recvCalls(), 1);
}

}  // namespace
}  // namespace tvbase
