// The client conversation of tools/client, which the command-line client and
// the web console both hold: where its connect goes, and how a failed step is
// reported.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/session.h"
#include "platform/platform.h"
#include "support/test_peer.h"
#include "support/wire_bytes.h"

namespace tvbase {
namespace {

using test::Layout;

// The resolver's answer stands in for a name with 127.0.0.1 and a global IPv6
// address (2001:db8::1); every attempt is refused, so the order of attempts is
// all that shows, and nothing leaves the machine.
class SyntheticResolver {
  public:
    SyntheticResolver() { platform::setSocketHooks(&hooks_); }
    ~SyntheticResolver() { platform::setSocketHooks(nullptr); }
    std::vector<std::string> tried;

  private:
    static int resolve(void*, const char*, const char*, platform::ResolvedList* out) {
        out->items = new platform::ResolvedAddress[2]{};
        out->count = 2;
        for (int i = 0; i < 2; ++i) {
            out->items[i].socketType = platform::kSockStream;
            out->items[i].protocol = platform::kIpprotoTcp;
            out->items[i].port = 9367;
        }
        out->items[0].family = platform::kAfInet;
        const uint8_t v4[4] = {127, 0, 0, 1};
        std::memcpy(out->items[0].address, v4, 4);
        out->items[1].family = platform::kAfInet6;
        const uint8_t v6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        std::memcpy(out->items[1].address, v6, 16);
        return 0;
    }
    static int connect(void* user, platform::SocketHandle, const platform::ResolvedAddress& to) {
        static_cast<SyntheticResolver*>(user)->tried.push_back(
            to.family == platform::kAfInet ? "127.0.0.1" : "2001:db8::1");
        platform::wsaSetLastError(10061);
        return platform::kSocketError;
    }
    platform::SocketHooks hooks_{nullptr, nullptr, this, &resolve, &connect};
};

// The console connects as the library does: for the local machine's own name
// 127.0.0.1 is passed over, for another name IPv4 comes first.
TEST(ClientSession, ConnectsInTheLibrarysAddressOrder) {
    char local[129] = {};
    test::WinsockSession winsock;
    ASSERT_EQ(platform::getHostName(local, 128), 0);
    const struct {
        std::string host;
        std::vector<std::string> tried;
    } cases[] = {
        {"job-server.example", {"127.0.0.1", "2001:db8::1"}},
        {local, {"2001:db8::1"}},
        {"[job-server.example]", {"127.0.0.1", "2001:db8::1"}},
    };
    for (const auto& c : cases) {
        SyntheticResolver resolver;
        client::Session session;
        EXPECT_FALSE(session.connect(c.host, 9367, "operator", {2000, 2000}));
        EXPECT_EQ(resolver.tried, c.tried) << c.host;
        EXPECT_EQ(session.failure().step, "connect");
        EXPECT_EQ(session.failure().code, 1106);
        EXPECT_FALSE(session.failure().timedOut);
        EXPECT_FALSE(session.isOpen());
    }
}

TEST(ClientSession, AFailedStepIsReportedWithItsCode) {
    test::TestPeer peer;
    peer.readRequest(Layout::legacy)
        .write(test::response(Layout::legacy, test::Bytes{0, 100, 0}))
        .readRequest(Layout::legacy)
        .write(test::responseHead(Layout::legacy, 256 + 47, 0, 5))
        .waitForClientClose();
    peer.start();
    const int before = test::winsockStartupCount();
    {
        client::Session session;
        ASSERT_TRUE(session.connect("127.0.0.1", peer.port(), "operator", {5000, 5000}))
            << session.failure().code;
        EXPECT_EQ(session.level(), 100);
        EnvironmentRecord record{};
        EXPECT_FALSE(session.environment(&record));
        EXPECT_EQ(session.failure().step, "environment");
        EXPECT_EQ(session.failure().code, 3005);
        EXPECT_TRUE(session.isOpen());
    }  // a session left open is closed on its way out
    EXPECT_EQ(test::winsockStartupCount(), before);
    EXPECT_TRUE(peer.finish()) << peer.failure();
}

TEST(ClientSession, AConnectThatOutlivesItsBoundSaysSo) {
    test::TestPeer silent;
    silent.readRequest(Layout::legacy).waitForClientClose();
    silent.start();
    client::Session session;
    EXPECT_FALSE(session.connect("127.0.0.1", silent.port(), "operator", {300, 0}));
    EXPECT_EQ(session.failure().step, "connect");
    EXPECT_EQ(session.failure().code, 1105);
    EXPECT_TRUE(session.failure().timedOut);
    EXPECT_TRUE(silent.finish()) << silent.failure();
}

}  // namespace
}  // namespace tvbase
