// Connecting within a bound: the seam's connectWithin and the library's
// openConnection (what tvbase_ConnectHost does, at any port and with a deadline).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "connection/connect.h"
#include "connection/result_codes.h"
#include "platform/platform.h"
#include "support/test_peer.h"
#include "support/wire_bytes.h"
#include "tvbase.h"

namespace tvbase {
namespace {

using Clock = std::chrono::steady_clock;
using test::Layout;
using test::QuietPort;
using test::TestPeer;

platform::ResolvedAddress loopbackAt(uint16_t port) {
    platform::ResolvedAddress target{};
    target.family = platform::kAfInet;
    target.socketType = platform::kSockStream;
    target.protocol = platform::kIpprotoTcp;
    const uint8_t loopback[4] = {127, 0, 0, 1};
    std::memcpy(target.address, loopback, 4);
    target.port = port;
    return target;
}

int64_t millisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST(ConnectWithin, EndsAsTheHandshakeDoesOrWhenItsTimeRunsOut) {
    test::WinsockSession winsock;
    TestPeer peer;
    peer.waitForClientClose();
    peer.start();
    QuietPort refusing(QuietPort::Kind::refusing);
    QuietPort unanswered(QuietPort::Kind::unanswered);
    ASSERT_TRUE(refusing.ready() && unanswered.ready());
    const struct {
        const char* name;
        uint16_t port;
        int64_t milliseconds;
        int result;
        int lastError;
        int64_t atLeast;  // what the call must have waited, in milliseconds
    } cases[] = {
        {"a listening peer", peer.port(), 5000, 0, 0, 0},
        {"a refusing port", refusing.port(), 5000, platform::kSocketError, 10061, 0},
        {"an unanswered handshake", unanswered.port(), 300, platform::kSocketError, 10060, 250},
        {"no time at all", peer.port(), 0, platform::kSocketError, 10060, 0},
    };
    for (const auto& c : cases) {
        const platform::SocketHandle socket =
            platform::socket(platform::kAfInet, platform::kSockStream, platform::kIpprotoTcp);
        ASSERT_NE(socket, platform::kInvalidSocket);
        platform::wsaSetLastError(0);
        const auto started = Clock::now();
        EXPECT_EQ(platform::connectWithin(socket, loopbackAt(c.port), c.milliseconds), c.result)
            << c.name;
        const int64_t took = millisecondsSince(started);
        if (c.result != 0) {
            EXPECT_EQ(platform::wsaGetLastError(), c.lastError) << c.name;
        }
        EXPECT_GE(took, c.atLeast) << c.name;
        EXPECT_LT(took, 10000) << c.name;
        if (c.result == 0) {
            // Blocking again: a receive with a limit waits it out (10060) rather
            // than failing at once as a non-blocking socket would (10035).
            ASSERT_EQ(platform::setSocketTimeouts(socket, 200), 0);
            char byte = 0;
            const auto waited = Clock::now();
            EXPECT_EQ(platform::recv(socket, &byte, 1), platform::kSocketError);
            EXPECT_EQ(platform::wsaGetLastError(), 10060);
            EXPECT_GE(millisecondsSince(waited), 150);
        }
        platform::closeSocket(socket);
    }
    EXPECT_TRUE(peer.finish()) << peer.failure();
}

struct Opened {
    int32_t returned = -1;
    int32_t code = -1;
    tvbase_socket socket = 0xCCCCCCCCu;
    HostConnectInfo info{};
    ConnectBound bound;
};

Opened openWithin(const char* host, uint16_t port, int64_t milliseconds,
                  const char* user = "operator") {
    Opened r;
    ConnectionContext context{};
    std::memcpy(context.hostName, host, std::strlen(host) + 1);
    r.bound.deadline = platform::monotonicMilliseconds() + milliseconds;
    r.returned = openConnection(context, port, &r.bound, user, &r.code, &r.socket, &r.info);
    return r;
}

TEST(OpenConnection, ProbesAtTheGivenPortWithinTheBound) {
    TestPeer peer;
    peer.readRequest(Layout::legacy)
        .write(test::response(Layout::legacy, test::Bytes{0, 146, 0}))
        .readBytes(1);
    peer.start();
    const int before = test::winsockStartupCount();
    Opened r = openWithin("127.0.0.1", peer.port(), 5000);
    ASSERT_EQ(r.returned, 1) << r.code;
    EXPECT_EQ(r.code, 0);
    EXPECT_FALSE(r.bound.passed);
    EXPECT_EQ(+r.info.protocolLevel, 136);
    EXPECT_STREQ(r.info.hostName, "127.0.0.1");
    EXPECT_EQ(+r.info.address.ipv4Octet[0], 127);
    EXPECT_EQ(test::winsockStartupCount(), before + 1);
    ASSERT_EQ(platform::send(r.socket, "x", 1), 1);
    int32_t code = 0;
    EXPECT_EQ(tvbase_DestroyConnect(r.socket, 0, &code), 1);
    EXPECT_EQ(test::winsockStartupCount(), before);
    EXPECT_TRUE(peer.finish()) << peer.failure();
}

TEST(OpenConnection, FailuresSayWhetherTheBoundRanOut) {
    TestPeer silent;  // takes the probe and never answers it
    silent.readRequest(Layout::legacy).waitForClientClose();
    silent.start();
    QuietPort refusing(QuietPort::Kind::refusing);
    QuietPort unanswered(QuietPort::Kind::unanswered);
    ASSERT_TRUE(refusing.ready() && unanswered.ready());
    const struct {
        const char* name;
        const char* host;
        uint16_t port;
        int32_t code;
        bool passed;
    } cases[] = {
        {"a server that never answers the probe", "127.0.0.1", silent.port(), rc::kTimedOut, true},
        {"an unanswered handshake", "127.0.0.1", unanswered.port(), rc::kTimedOut, true},
        {"a refused connection", "127.0.0.1", refusing.port(), rc::kConnectionRefused, false},
        // Resolved, but link-local: no address the library may try.
        {"nothing to try", "fe80::1", 9000, rc::kTimedOut, false},
    };
    for (const auto& c : cases) {
        const int before = test::winsockStartupCount();
        const auto started = Clock::now();
        Opened r = openWithin(c.host, c.port, 400);
        EXPECT_EQ(r.returned, 0) << c.name;
        EXPECT_EQ(r.code, c.code) << c.name;
        EXPECT_EQ(r.bound.passed, c.passed) << c.name;
        EXPECT_LT(millisecondsSince(started), 10000) << c.name;
        if (c.passed) {
            EXPECT_GE(millisecondsSince(started), 350) << c.name;
        }
        EXPECT_EQ(test::winsockStartupCount(), before) << c.name;
    }
    EXPECT_TRUE(silent.finish()) << silent.failure();
}

// The resolver's answer stands in for a name that has 127.0.0.1 and a global
// IPv6 address; every attempt is refused, so the order of attempts is all that
// shows. For the local machine 127.0.0.1 is not tried.
class OrderOfAttempts {
  public:
    OrderOfAttempts() { platform::setSocketHooks(&hooks_); }
    ~OrderOfAttempts() { platform::setSocketHooks(nullptr); }
    std::vector<std::string> tried;

  private:
    static int resolve(void*, const char*, const char* service, platform::ResolvedList* out) {
        out->items = new platform::ResolvedAddress[2];
        out->count = 2;
        out->items[0] = loopbackAt(static_cast<uint16_t>(std::stoi(service)));
        out->items[1] = out->items[0];
        out->items[1].family = platform::kAfInet6;
        const uint8_t global[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        std::memcpy(out->items[1].address, global, 16);
        return 0;
    }
    static int connect(void* user, platform::SocketHandle, const platform::ResolvedAddress& to) {
        static_cast<OrderOfAttempts*>(user)->tried.push_back(
            to.family == platform::kAfInet ? "127.0.0.1" : "2001:db8::1");
        platform::wsaSetLastError(10061);
        return platform::kSocketError;
    }
    platform::SocketHooks hooks_{nullptr, nullptr, this, &resolve, &connect};
};

TEST(OpenConnection, TriesAddressesInTheLibrarysOrder) {
    char local[129] = {};
    test::WinsockSession winsock;
    ASSERT_EQ(platform::getHostName(local, 128), 0);
    const struct {
        const char* host;
        std::vector<std::string> tried;
    } cases[] = {
        {"job-server.example", {"127.0.0.1", "2001:db8::1"}},
        {local, {"2001:db8::1"}},
    };
    for (const auto& c : cases) {
        OrderOfAttempts attempts;
        Opened r = openWithin(c.host, 9367, 2000);
        EXPECT_EQ(r.returned, 0);
        EXPECT_EQ(r.code, rc::kConnectionRefused);
        EXPECT_EQ(attempts.tried, c.tried) << c.host;
    }
}

}  // namespace
}  // namespace tvbase
