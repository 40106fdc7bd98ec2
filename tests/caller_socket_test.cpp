// A socket the caller set up itself, as a program that embeds the library or a
// test harness does: connected after the caller's own Winsock start-up (Linux
// has none), never through tvbase_ConnectHost, and with the caller's own
// time-outs. Every server export must work on it, and a time-out must read as
// Winsock's, on both builds.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#include <sys/time.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "connection/result_codes.h"
#include "platform/platform.h"
#include "process_state.h"
#include "support/conversation.h"
#include "support/profile_file.h"
#include "support/wire_bytes.h"
#include "tvbase.h"

namespace tvbase {
namespace {

using test::Bytes;
using test::Layout;

constexpr int16_t kLevel = 206;  // extended heads, long host information records
constexpr Layout kLayout = Layout::extended;

// The caller's own Winsock start-up (Windows; Linux has none to take). Once the
// socket is connected, releaseTheLibrarys() gives back every start-up the
// library's seam holds (the test support takes one at its first socket), so
// that the caller's is the only one left in the process; they are taken again
// afterwards.
class OnlyTheCallersStartup {
  public:
    OnlyTheCallersStartup() {
#ifdef _WIN32
        WSADATA data;
        callersOwn_ = ::WSAStartup(0x0202, &data) == 0;
#endif
    }
    void releaseTheLibrarys() {
        while (platform::wsaStartupsHeld() > 0 && platform::wsaCleanup() == 0) ++released_;
    }
    ~OnlyTheCallersStartup() {
        for (int i = 0; i < released_; ++i) platform::wsaStartup(0x0202);
#ifdef _WIN32
        if (callersOwn_) ::WSACleanup();
#endif
    }
    OnlyTheCallersStartup(const OnlyTheCallersStartup&) = delete;
    OnlyTheCallersStartup& operator=(const OnlyTheCallersStartup&) = delete;

    // tvbase_DestroyConnect releases one start-up, and the caller's own is the only
    // one there is: it is gone after the call, as Windows Sockets would have it.
    void releasedByDestroyConnect() {
#ifdef _WIN32
        if (callersOwn_) {
            callersOwn_ = false;
            // The seam counted that release as its own; book one back.
            if (platform::wsaStartup(0x0202) == 0) ::WSACleanup();
        }
#endif
    }

  private:
    int released_ = 0;
    bool callersOwn_ = false;
};

Bytes nameSlots(std::initializer_list<const char*> names) {
    Bytes body;
    for (const char* name : names) {
        Bytes slot(128, 0);
        std::memcpy(slot.data(), name, std::strlen(name));
        for (uint8_t b : slot) body.push_back(b);
    }
    return body;
}

// A long (640-byte) host information record: the first text at 0, IPv4 at 416.
Bytes hostInfoRecord(const char* host, uint8_t lastOctet) {
    Bytes record(640, 0);
    std::memcpy(record.data(), host, std::strlen(host));
    record[416] = 10;
    record[419] = lastOctet;
    return record;
}

// Extended SignOnAnswer: the user name at 0, extraName at 65, attribute at 130.
Bytes signOnAnswer(const char* user) {
    Bytes answer(256, 0);
    std::memcpy(answer.data(), user, std::strlen(user));
    answer[130] = 1;
    return answer;
}

uint16_t commandOf(const Bytes& request, Layout layout) {
    return test::readRequest(request, layout).commandCode;
}

TEST(CallerSocket, EveryServerExportWorksWithoutTheLibrarysOwnStartup) {
    resetProcessState();
    test::setEnvironment("TVBASE_WRAPPING_KEY_PHRASE", "CallerSocket1");
    OnlyTheCallersStartup startups;

    test::TestPeer peer;
    peer
        // the probe, always in the legacy layout
        .readRequest(Layout::legacy)
        .write(test::response(Layout::legacy, Bytes{0, 206, 0}))
        // the three sign-on exports
        .readRequest(kLayout)
        .write(test::response(kLayout, signOnAnswer("alice"), 0, kLevel))
        .readRequest(kLayout)
        .write(test::response(kLayout, signOnAnswer("alice"), 0, kLevel))
        .readRequest(kLayout)
        .write(test::response(kLayout, signOnAnswer("alice"), 0, kLevel))
        .readRequest(kLayout)
        .write(test::response(kLayout, Bytes(47, 2)))
        .readRequest(kLayout)
        .write(test::response(kLayout, nameSlots({"beta", "ALPHA"})))
        .readRequest(kLayout)
        .write(test::response(kLayout, hostInfoRecord("host-a", 7)))
        .readRequest(kLayout)
        .write(test::response(kLayout, Bytes{1, 0, 0, 0x20, 0xFB}))
        .readRequest(kLayout)
        .write(test::responseHead(kLayout, 256))
        .readRequest(kLayout)
        .write(test::responseHead(kLayout, 256));
    peer.start();
    const uint32_t socket = test::connectLoopback(peer.port());
    ASSERT_NE(socket, 0xFFFFFFFFu);
    startups.releaseTheLibrarys();
    ASSERT_EQ(platform::wsaStartupsHeld(), 0);

    int32_t error = 0;
    int16_t level = 150;
    EXPECT_EQ(tvbase_GetServerInfoWithoutAttest(socket, &level, &error), 1) << error;
    EXPECT_EQ(level, 206);

    using SignOnExport = int32_t(TVBASE_CALL*)(tvbase_socket, const char*, const char*, const char*,
                                               int16_t, int16_t*, int32_t*, SignOnResult*);
    for (SignOnExport signOn :
         {&tvbase_AttestCheck, &tvbase_AttestCheck_MltSvm, &tvbase_webgui_AttestCheck}) {
        char password[TVBASE_PASSWORD_AREA_SIZE] = "pw";
        SignOnResult result{};
        level = kLevel;
        EXPECT_EQ(signOn(socket, "", "alice", password, 1, &level, &error, &result), 1) << error;
        EXPECT_STREQ(result.userName, "alice");
    }

    EnvironmentRecord environment{};
    EXPECT_EQ(tvbase_EnvServer(socket, "alice", kLevel, &error, &environment), 1) << error;
    EXPECT_EQ(environment.firstByte, 2);

    int16_t count = 0;
    EXPECT_EQ(tvbase_GetVBHostDefCount(socket, "alice", kLevel, &error, &count), 1) << error;
    EXPECT_EQ(count, 2);
    HostDefinitionName names[2];
    int16_t delivered = 0;
    EXPECT_EQ(tvbase_GetVBHostDefData(names, 2, 0, &delivered), 1);
    EXPECT_EQ(delivered, 2);
    EXPECT_STREQ(names[0].name, "ALPHA");

    count = 0;
    EXPECT_EQ(tvbase_GetVBHostInfCount(socket, "alice", kLevel, &error, &count, nullptr), 1)
        << error;
    EXPECT_EQ(count, 1);
    HostInfoEntry entry{};
    delivered = 0;
    EXPECT_EQ(tvbase_GetVBHostInfData(&entry, 1, 0, &delivered), 1);
    EXPECT_EQ(delivered, 1);

    WebServerInfo web{};
    EXPECT_EQ(tvbase_GetWebServerInfo(socket, "alice", kLevel, &error, &web), 1) << error;
    EXPECT_EQ(web.infoByte, 1);

    EXPECT_EQ(tvbase_StartupMutiHostProcess(socket, "alice", kLevel, &error, nullptr), 1) << error;
    EXPECT_EQ(tvbase_LogoutServer(socket, "alice", kLevel, &error), 1) << error;

    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 10u);
    const uint16_t expected[] = {18, 2, 2, 2, 12, 14, 11, 17, 13, 99};
    EXPECT_EQ(commandOf(requests[0], Layout::legacy), expected[0]);
    for (size_t i = 1; i < requests.size(); ++i) {
        EXPECT_EQ(commandOf(requests[i], kLayout), expected[i]) << i;
    }

    // The library closes the socket here.
    error = 0;
    EXPECT_EQ(tvbase_DestroyConnect(socket, 0, &error), 1) << error;
    startups.releasedByDestroyConnect();
    int16_t afterClose = 150;
    EXPECT_EQ(tvbase_GetServerInfoWithoutAttest(socket, &afterClose, &error), 0);
    EXPECT_EQ(error, rc::kNotSocket);
    EXPECT_TRUE(peer.finish()) << peer.failure();
    test::setEnvironment("TVBASE_WRAPPING_KEY_PHRASE", nullptr);
    resetProcessState();
}

// Sets a receive or send time-out on the caller's socket, in milliseconds.
void setTimeout(uint32_t socket, int option, int milliseconds) {
#ifdef _WIN32
    const DWORD value = static_cast<DWORD>(milliseconds);
    ASSERT_EQ(::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, option,
                           reinterpret_cast<const char*>(&value), sizeof value),
              0);
#else
    const timeval value{milliseconds / 1000, (milliseconds % 1000) * 1000};
    ASSERT_EQ(::setsockopt(static_cast<int>(socket), SOL_SOCKET, option, &value, sizeof value), 0);
#endif
}

// Fills the socket's send path until a send would block, so that the next
// blocking send waits. The peer reads nothing meanwhile.
void fillSendPath(uint32_t socket) {
    const Bytes chunk(65536, 0x5A);
#ifdef _WIN32
    const auto s = static_cast<SOCKET>(socket);
    u_long nonBlocking = 1;
    ASSERT_EQ(::ioctlsocket(s, FIONBIO, &nonBlocking), 0);
    for (int i = 0; i < 1024; ++i) {
        if (::send(s, reinterpret_cast<const char*>(chunk.data()), int(chunk.size()), 0) < 0) break;
    }
    EXPECT_EQ(::WSAGetLastError(), WSAEWOULDBLOCK);
    nonBlocking = 0;
    ASSERT_EQ(::ioctlsocket(s, FIONBIO, &nonBlocking), 0);
#else
    const int s = static_cast<int>(socket);
    for (int i = 0; i < 1024; ++i) {
        if (::send(s, chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0) break;
    }
    EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << errno;
#endif
}

TEST(CallerSocket, TimeoutsTheCallerSetReadAsTimedOut) {
    const struct {
        const char* name;
        int option;
    } cases[] = {{"receive", SO_RCVTIMEO}, {"send", SO_SNDTIMEO}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The peer reads at most the request and answers nothing. Waiting to receive,
        // it stays until the client gives up; with the send path full it must not
        // read, so it holds still for 600 ms.
        test::Conversation talk;
        if (c.option == SO_RCVTIMEO) {
            talk.peer().readRequest(kLayout).waitForClientClose();
        } else {
            talk.peer().pause(std::chrono::milliseconds(600));
        }
        const uint32_t socket = talk.connect();
        ASSERT_NE(socket, 0xFFFFFFFFu);
        if (c.option == SO_SNDTIMEO) fillSendPath(socket);
        setTimeout(socket, c.option, 200);
        int32_t error = 0;
        EnvironmentRecord environment{};
        EXPECT_EQ(tvbase_EnvServer(socket, "alice", kLevel, &error, &environment), 0);
        EXPECT_EQ(error, rc::kTimedOut);
    }
}

}  // namespace
}  // namespace tvbase
