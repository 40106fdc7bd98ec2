// What the library does when a caller breaks the interface's rules: texts longer
// than their fields, missing pointers, Data without Count, the two lists
// interleaved, a connection closed twice. Each outcome is the one the README's
// table documents; none crashes or writes past a caller's buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "connection/result_codes.h"
#include "platform/platform.h"
#include "process_state.h"
#include "support/socket_hooks.h"
#include "support/test_peer.h"
#include "support/wire_bytes.h"
#include "tvbase.h"

namespace tvbase {
namespace {

using test::Bytes;
using test::Layout;

const std::string kLong(300, 'x');

TEST(CallerMisuse, OverLongTextsAreRefusedBeforeAnythingIsSent) {
    test::ScriptedSocket socket;  // any send would show up here
    int32_t code = 0;
    int16_t count = -1;
    EnvironmentRecord env{};
    WebServerInfo web{};
    const struct {
        const char* what;
        std::function<int32_t()> call;
        int32_t expected;
    } cases[] = {
        {"environment user", [&] { return tvbase_EnvServer(3, kLong.c_str(), 206, &code, &env); },
         rc::kUserNameTooLong},
        {"logout user", [&] { return tvbase_LogoutServer(3, kLong.c_str(), 206, &code); },
         rc::kUserNameTooLong},
        {"host definition user",
         [&] { return tvbase_GetVBHostDefCount(3, kLong.c_str(), 206, &code, &count); },
         rc::kUserNameTooLong},
        {"host information name",
         [&] { return tvbase_GetVBHostInfCount(3, "u", 206, &code, &count, kLong.c_str()); },
         rc::kArgumentTooLong},
        {"multi-host name",
         [&] { return tvbase_StartupMutiHostProcess(3, "u", 206, &code, kLong.c_str()); },
         rc::kArgumentTooLong},
        {"web information user",
         [&] { return tvbase_GetWebServerInfo(3, kLong.c_str(), 206, &code, &web); },
         rc::kUserNameTooLong},
        {"legacy head user (24 characters)",
         [&] { return tvbase_LogoutServer(3, std::string(24, 'u').c_str(), 120, &code); },
         rc::kUserNameTooLong},
    };
    for (const auto& c : cases) {
        code = 0;
        EXPECT_EQ(c.call(), 0) << c.what;
        EXPECT_EQ(code, c.expected) << c.what;
    }
    SignOnResult result{};
    int16_t level = 206;
    char password[TVBASE_PASSWORD_AREA_SIZE] = "pw";
    code = 0;
    EXPECT_EQ(tvbase_AttestCheck(3, kLong.c_str(), "u", password, 1, &level, &code, &result), 0);
    EXPECT_EQ(code, rc::kArgumentTooLong);
    code = 0;
    EXPECT_EQ(tvbase_AttestCheck(3, "", kLong.c_str(), password, 1, &level, &code, &result), 0);
    EXPECT_EQ(code, rc::kUserNameTooLong);
    EXPECT_TRUE(socket.sent().empty());
    // Local helpers simply find no address in text that long.
    EXPECT_EQ(tvbase_isValidAddress(kLong.c_str()), 0);
    AddressArray address{};
    EXPECT_EQ(tvbase_convertStringAddressToArray(kLong.c_str(), &address), 0);
}

TEST(CallerMisuse, MissingPointersAreRefused) {
    int32_t code = 0;
    EXPECT_EQ(tvbase_EnvServer(3, "u", 206, &code, nullptr), 0);
    EXPECT_EQ(code, rc::kNullArgument);
    EXPECT_EQ(tvbase_GetVBHostDefCount(3, "u", 206, &code, nullptr), 0);
    EXPECT_EQ(tvbase_GetVBHostInfCount(3, "u", 206, &code, nullptr, nullptr), 0);
    int16_t level = 206;
    SignOnResult result{};
    code = 0;
    EXPECT_EQ(tvbase_AttestCheck(3, nullptr, nullptr, nullptr, 1, nullptr, &code, &result), 0);
    EXPECT_EQ(code, rc::kNullArgument);
    EXPECT_EQ(tvbase_AttestCheck(3, nullptr, nullptr, nullptr, 1, &level, nullptr, &result), 0);
    int16_t delivered = 5;
    EXPECT_EQ(tvbase_GetVBHostDefData(nullptr, 3, 0, &delivered), 1);
    EXPECT_EQ(tvbase_GetVBHostInfData(nullptr, 3, 0, nullptr), 1);
    EXPECT_EQ(tvbase_isValidAddress(nullptr), 0);
    EXPECT_EQ(tvbase_convertToStringIPAddress(nullptr, nullptr), 0);
    EXPECT_EQ(tvbase_getIPAddress(nullptr, 0, nullptr), -1);
    EXPECT_EQ(tvbase_InputCharCheck(nullptr, 0, 3, 13), 0);
    EXPECT_EQ(tvbase_InputKANACheck(nullptr), 0);
}

class ListMisuse : public ::testing::Test {
  protected:
    void SetUp() override { resetProcessState(); }
    void TearDown() override { resetProcessState(); }

    static Bytes names(int count) {
        Bytes body(static_cast<size_t>(count) * 128, 0);
        for (int i = 0; i < count; ++i) body[i * 128] = static_cast<uint8_t>('a' + i);
        return body;
    }
    static int16_t countDefinitions(int names) {
        test::ScriptedSocket socket;
        socket.feed(test::response(Layout::extended, ListMisuse::names(names)));
        int32_t code = 0;
        int16_t count = -1;
        EXPECT_EQ(tvbase_GetVBHostDefCount(3, "u", 206, &code, &count), 1);
        return count;
    }
    static int16_t countInformation(int records) {
        test::ScriptedSocket socket;
        socket.feed(test::response(Layout::extended, Bytes(static_cast<size_t>(records) * 640, 0)));
        int32_t code = 0;
        int16_t count = -1;
        EXPECT_EQ(tvbase_GetVBHostInfCount(3, "u", 206, &code, &count, nullptr), 1);
        return count;
    }
};

TEST_F(ListMisuse, ANameStandsEvenWhenTheUserNameIsRefused) {
    const std::string longUser(200, 'u');
    int32_t code = 0;
    int16_t count = -1;
    EXPECT_EQ(tvbase_GetVBHostInfCount(3, longUser.c_str(), 206, &code, &count, "hostA"), 0);
    EXPECT_EQ(code, rc::kUserNameTooLong);
    {
        test::ScriptedSocket socket;
        socket.feed(test::responseHead(Layout::extended, 256));
        ASSERT_EQ(tvbase_GetVBHostInfCount(3, "u", 206, &code, &count, nullptr), 1);
        const test::RequestView request = test::readRequest(socket.sent(), Layout::extended);
        EXPECT_EQ(request.commandCode, 15);
        EXPECT_EQ(std::string(request.body.begin(), request.body.begin() + 5), "hostA");
    }
    EXPECT_EQ(tvbase_StartupMutiHostProcess(3, longUser.c_str(), 206, &code, ""), 0);
    test::ScriptedSocket socket;
    socket.feed(test::responseHead(Layout::extended, 256));
    ASSERT_EQ(tvbase_GetVBHostInfCount(3, "u", 206, &code, &count, nullptr), 1);
    EXPECT_EQ(test::readRequest(socket.sent(), Layout::extended).commandCode, 11);
}

TEST_F(ListMisuse, DataWithoutCountDeliversNothing) {
    HostDefinitionName names[4];
    HostInfoEntry entries[4];
    int16_t delivered = -1;
    EXPECT_EQ(tvbase_GetVBHostDefData(names, 4, 0, &delivered), 1);
    EXPECT_EQ(delivered, 0);
    delivered = -1;
    EXPECT_EQ(tvbase_GetVBHostInfData(entries, 4, 0, &delivered), 1);
    EXPECT_EQ(delivered, 0);
}

TEST_F(ListMisuse, NegativeIndexOrPageDeliversNothingAndKeepsTheList) {
    ASSERT_EQ(countDefinitions(3), 3);
    HostDefinitionName names[3];
    int16_t delivered = -1;
    tvbase_GetVBHostDefData(names, 3, -1, &delivered);
    EXPECT_EQ(delivered, 0);
    tvbase_GetVBHostDefData(names, -3, 0, &delivered);
    EXPECT_EQ(delivered, 0);
    tvbase_GetVBHostDefData(names, 3, 0, &delivered);
    EXPECT_EQ(delivered, 3);
}

TEST_F(ListMisuse, NullArrayKeepsTheListUnlessThePageReachesTheEndEmpty) {
    ASSERT_EQ(countDefinitions(3), 3);
    HostDefinitionName names[3];
    int16_t delivered = -1;
    // A page that would hold records: nothing delivered, the list kept.
    EXPECT_EQ(tvbase_GetVBHostDefData(nullptr, 3, 0, &delivered), 1);
    EXPECT_EQ(delivered, 0);
    tvbase_GetVBHostDefData(names, 2, 0, &delivered);
    EXPECT_EQ(delivered, 2);
    // A page past the last record reaches the saved count: the list goes, as it
    // would with an array.
    tvbase_GetVBHostDefData(nullptr, 2, 3, &delivered);
    EXPECT_EQ(delivered, 0);
    tvbase_GetVBHostDefData(names, 3, 0, &delivered);
    EXPECT_EQ(delivered, 0);
}

TEST_F(ListMisuse, InterleavedListsNeverReadBeyondACache) {
    // Host definitions kept (5), then a host information Count replaces the
    // shared saved context with its own count (2): the definition pages are now
    // counted by the other list, as the interface warns, but never read past.
    ASSERT_EQ(countDefinitions(5), 5);
    ASSERT_EQ(countInformation(2), 2);
    HostDefinitionName names[5];
    int16_t delivered = -1;
    tvbase_GetVBHostDefData(names, 5, 0, &delivered);
    EXPECT_EQ(delivered, 2);
    // The other way round: a long saved count against a short cache.
    resetProcessState();
    ASSERT_EQ(countInformation(2), 2);
    ASSERT_EQ(countDefinitions(7), 7);
    HostInfoEntry entries[7];
    tvbase_GetVBHostInfData(entries, 7, 0, &delivered);
    EXPECT_EQ(delivered, 2);
}

TEST(CallerMisuse, ClosingAConnectionTwice) {
    test::WinsockSession someoneElses;  // a start-up held elsewhere in the process
    test::TestPeer peer;
    peer.start();
    // Stand in for tvbase_ConnectHost: a connected socket and the start-up it holds.
    ASSERT_EQ(platform::wsaStartup(0x0202), 0);
    const uint32_t socket = test::connectLoopback(peer.port());
    ASSERT_NE(socket, 0xFFFFFFFFu);
    // The peer accepts and closes its end now, not between the two closes below:
    // an accept there could be handed the number the first close frees, and the
    // second close would then close the peer's socket (see the README).
    ASSERT_TRUE(peer.finish()) << peer.failure();
    const int before = test::winsockStartupCount();
    int32_t code = 0;
    EXPECT_EQ(tvbase_DestroyConnect(socket, 0, &code), 1);
    EXPECT_EQ(tvbase_DestroyConnect(socket, 0, &code), 0);
    EXPECT_EQ(code, rc::kNotSocket);
    // The second call released a start-up that was not the connection's.
    EXPECT_EQ(test::winsockStartupCount(), before - 2);
    platform::wsaStartup(0x0202);
}

}  // namespace
}  // namespace tvbase
