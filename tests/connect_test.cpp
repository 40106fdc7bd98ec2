// tvbase_ConnectHost, tvbase_GetServerInfoWithoutAttest and tvbase_DestroyConnect
// against the test peer, with the Winsock start-up count checked on every path.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

#include "connection/connect.h"
#include "connection/context.h"
#include "connection/result_codes.h"
#include "platform/platform.h"
#include "support/profile_file.h"
#include "support/test_peer.h"
#include "support/wire_bytes.h"
#include "tvbase.h"

namespace tvbase {
namespace {

using test::Bytes;
using test::Layout;
using test::TestPeer;

// The connect step finds the server through the "ZOVIV" service, which these
// tests point at a port of their own for as long as the object lives. On Linux
// that is a services file named by $TVBASE_SERVICES_FILE; on Windows the
// system's services file (under Wine the prefix's own), put back as it was
// afterwards. Where that file cannot be written, the service stays unregistered
// and the library takes the fixed port 9367: registered() says which. Port 0
// leaves the service out of the file: every other line stays.
class ServiceRegistration {
  public:
    explicit ServiceRegistration(uint16_t port) {
#ifdef _WIN32
        char directory[MAX_PATH];
        const UINT length = GetSystemDirectoryA(directory, sizeof directory);
        kept_ = std::make_unique<test::KeptFile>(std::string(directory, length) +
                                                 "\\drivers\\etc\\services");
        // Any ZOVIV line already there (a run that died before putting the file
        // back) gives way to ours.
        std::istringstream lines(kept_->saved());
        std::string kept;
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("ZOVIV", 0) != 0) kept += line + "\n";
        }
        std::ofstream out(kept_->path(), std::ios::binary | std::ios::trunc);
        out << kept;
        if (port != 0) out << "ZOVIV " << port << "/tcp\n";
        out.close();
        registered_ = static_cast<bool>(out);
        if (!registered_) kept_.reset();  // put back at once
#else
        const std::string path = scratch_.file("services");
        std::ofstream file(path);
        file << "# test services\nother 1/tcp\n";
        if (port != 0) file << "ZOVIV " << port << "/tcp zoviv\n";
        setenv("TVBASE_SERVICES_FILE", path.c_str(), 1);
        registered_ = true;
#endif
    }
    ~ServiceRegistration() {
#ifndef _WIN32
        unsetenv("TVBASE_SERVICES_FILE");
#endif
    }
    ServiceRegistration(const ServiceRegistration&) = delete;
    ServiceRegistration& operator=(const ServiceRegistration&) = delete;

    bool registered() const { return registered_; }

  private:
#ifdef _WIN32
    std::unique_ptr<test::KeptFile> kept_;  // the system's file, put back when this goes
#else
    test::ScratchDirectory scratch_;
#endif
    bool registered_ = false;
};

// A test peer the service leads to: on a port of its own, or on 9367 where the
// service cannot be registered.
class ServicePeer {
  public:
    ServicePeer() {
        peer_ = std::make_unique<TestPeer>();
        service_ = std::make_unique<ServiceRegistration>(peer_->port());
        if (!service_->registered()) {
            service_.reset();
            peer_ = std::make_unique<TestPeer>(TestPeer::Family::ipv4, 9367);
        }
    }
    TestPeer& operator*() {
        return *peer_;
    }
    TestPeer* operator->() {
        return peer_.get();
    }

  private:
    std::unique_ptr<TestPeer> peer_;
    std::unique_ptr<ServiceRegistration> service_;
};

Bytes probeAnswer(uint16_t level) {
    return test::response(
        Layout::legacy, Bytes{static_cast<uint8_t>(level >> 8), static_cast<uint8_t>(level), 0xEE});
}

struct ConnectResult {
    int32_t returned;
    int32_t code;
    tvbase_socket socket;
    HostConnectInfo info;
};

ConnectResult connectTo(const char* host, const char* user) {
    ConnectResult r{};
    r.code = 12345;
    r.socket = 0xCCCCCCCCu;
    std::memset(&r.info, 0xCC, sizeof r.info);
    r.returned = tvbase_ConnectHost(host, user, &r.code, &r.socket, &r.info);
    return r;
}

TEST(ConnectHost, ProbesAndNormalisesTheLevel) {
    const struct {
        uint16_t server;
        int16_t reported;
    } cases[] = {{140, 130}, {141, 141}, {206, 206}, {300, 206}, {126, 126}, {143, 133}};
    for (const auto& c : cases) {
        ServicePeer peer;
        peer->readRequest(Layout::legacy).write(probeAnswer(c.server)).readBytes(1);
        peer->start();
        const int before = test::winsockStartupCount();
        ConnectResult r = connectTo("127.0.0.1", "operator");
        ASSERT_EQ(r.returned, 1) << r.code;
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(+r.info.protocolLevel, c.reported) << c.server;
        EXPECT_STREQ(r.info.hostName, "127.0.0.1");
        for (size_t i = std::strlen(r.info.hostName); i < sizeof r.info.hostName; ++i) {
            ASSERT_EQ(r.info.hostName[i], 0);
        }
        EXPECT_EQ(+r.info.address.ipv4Octet[0], 127);
        EXPECT_EQ(+r.info.address.ipv4Octet[3], 1);
        for (int i = 0; i < 10; ++i) EXPECT_EQ(+r.info.address.ipv6Value[i], 0u);
        EXPECT_EQ(test::winsockStartupCount(), before + 1);

        // The socket is live: one byte reaches the peer.
        ASSERT_EQ(platform::send(r.socket, "x", 1), 1);
        int32_t code = 777;
        EXPECT_EQ(tvbase_DestroyConnect(r.socket, 0, &code), 1);
        EXPECT_EQ(code, 777);  // untouched on success
        EXPECT_EQ(test::winsockStartupCount(), before);
        ASSERT_TRUE(peer->finish()) << peer->failure();

        const std::vector<Bytes> requests = peer->requests();
        ASSERT_GE(requests.size(), 1u);
        ASSERT_EQ(requests[0].size(), 256u);
        const test::RequestView probe = test::readRequest(requests[0], Layout::legacy);
        EXPECT_EQ(probe.userName, "Kelvoranthus");
        EXPECT_EQ(probe.commandCode, 18);
        EXPECT_EQ(probe.messageLength, 256);
        EXPECT_EQ(probe.protocolLevel, 206);
        EXPECT_EQ(probe.serverLevel, 0);
    }
}

TEST(ConnectHost, OldServerAnsweringStatusFive) {
    const struct {
        size_t nameLength;
        int32_t returned, code;
        int16_t level;
        bool open;
    } cases[] = {{20, 1, 0, 126, true}, {21, 0, -18, 0, false}, {0, 1, 0, 126, true}};
    for (const auto& c : cases) {
        ServicePeer peer;
        peer->readRequest(Layout::legacy).write(test::responseHead(Layout::legacy, 256, 0, 5));
        peer->start();
        const int before = test::winsockStartupCount();
        const std::string user(c.nameLength, 'u');
        ConnectResult r = connectTo("127.0.0.1", c.nameLength ? user.c_str() : nullptr);
        EXPECT_EQ(r.returned, c.returned);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(+r.info.protocolLevel, c.level);
        EXPECT_STREQ(r.info.hostName, "127.0.0.1");  // written before the probe
        EXPECT_NE(r.socket, 0xCCCCCCCCu);
        EXPECT_EQ(test::winsockStartupCount(), before + (c.open ? 1 : 0));
        if (c.open) {
            EXPECT_EQ(tvbase_DestroyConnect(r.socket, 0, &r.code), 1);
        }
        EXPECT_EQ(test::winsockStartupCount(), before);
        peer->finish();
    }
}

TEST(ConnectHost, ProbeFailureClosesAndReportsTheProbeCode) {
    const struct {
        Bytes answer;
        int32_t code;
    } cases[] = {
        {{}, rc::kPeerClosed},
        {test::responseHead(Layout::legacy, 256, 0, 11), 3011},
        {test::responseHead(Layout::legacy, 256), rc::kMissingBody},
        {test::responseHead(Layout::legacy, 5000), rc::kBodyTooLong},
    };
    for (const auto& c : cases) {
        ServicePeer peer;
        peer->readRequest(Layout::legacy);
        if (!c.answer.empty()) peer->write(c.answer).pause(std::chrono::milliseconds(50));
        peer->closeConnection();
        peer->start();
        const int before = test::winsockStartupCount();
        ConnectResult r = connectTo("127.0.0.1", "u");
        EXPECT_EQ(r.returned, 0);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(+r.info.protocolLevel, 0);
        EXPECT_EQ(+r.info.address.ipv4Octet[0], 127);
        EXPECT_EQ(test::winsockStartupCount(), before);
        // The socket handed out was closed again.
        int32_t code = 0;
        EXPECT_EQ(tvbase_DestroyConnect(r.socket, 0, &code), 0);
        EXPECT_EQ(code, rc::kNotSocket);
        platform::wsaStartup(0x0202);  // give back the start-up that close released
        peer->finish();
    }
}

TEST(ConnectHost, ResolutionAndConnectionFailuresLeaveTheOutputsAlone) {
    // Nothing listens on the service's port: take a free port and free it again.
    uint16_t port;
    {
        TestPeer unused;
        port = unused.port();
    }
    ServiceRegistration service(port);
    ASSERT_TRUE(service.registered()) << "the ZOVIV service cannot be registered here";
    const struct {
        const char* host;
        int32_t code;
    } cases[] = {
        {"127.0.0.1", rc::kConnectionRefused},
        {"no-such-host.invalid", rc::kHostNotFound},
        // Resolved, but to nothing that may be tried (link-local): timed out.
        {"fe80::1", rc::kTimedOut},
    };
    for (const auto& c : cases) {
        const int before = test::winsockStartupCount();
        ConnectResult r = connectTo(c.host, "u");
        EXPECT_EQ(r.returned, 0);
        EXPECT_EQ(r.code, c.code) << c.host;
        EXPECT_EQ(r.socket, 0xCCCCCCCCu);
        EXPECT_EQ(static_cast<uint8_t>(r.info.hostName[0]), 0xCC);
        EXPECT_EQ(test::winsockStartupCount(), before);
    }
}

// Without the service the connect step goes to port 9367. Nothing need listen
// there: the port is the one the step took, whether it connected or not.
TEST(ConnectHost, WithoutTheServiceThePortIs9367) {
    ServiceRegistration none(0);
    ASSERT_TRUE(none.registered()) << "the services file cannot be written here";
    ConnectionContext context{};
    std::memcpy(context.hostName, "127.0.0.1", sizeof "127.0.0.1");
    context.port = 1;
    const int before = test::winsockStartupCount();
    if (resolveAndConnect(context) == 1) {
        EXPECT_EQ(closeConnection(context), 1);
    } else {
        EXPECT_EQ(context.resultCode, rc::kConnectionRefused);
    }
    EXPECT_EQ(context.port, 9367);
    EXPECT_EQ(test::winsockStartupCount(), before);
}

TEST(ConnectHost, RefusesTextsThatDoNotFitAndMissingOutputs) {
    const std::string longHost(132, 'h');
    int32_t code = 0;
    tvbase_socket socket = 0;
    HostConnectInfo info{};
    const int before = test::winsockStartupCount();
    EXPECT_EQ(tvbase_ConnectHost(longHost.c_str(), "u", &code, &socket, &info), 0);
    EXPECT_EQ(code, rc::kArgumentTooLong);
    EXPECT_EQ(tvbase_ConnectHost("127.0.0.1", "u", &code, nullptr, &info), 0);
    EXPECT_EQ(code, rc::kNullArgument);
    EXPECT_EQ(tvbase_ConnectHost("127.0.0.1", "u", nullptr, &socket, &info), 0);
    EXPECT_EQ(test::winsockStartupCount(), before);
}

TEST(ServerInfo, ReturnsTheUnnormalisedLevelAndLeavesTheCodeOnSuccess) {
    TestPeer peer;
    peer.readRequest(Layout::legacy).write(probeAnswer(300));
    peer.start();
    const uint32_t socket = test::connectLoopback(peer.port());
    int16_t level = 150;
    int32_t code = 4242;
    EXPECT_EQ(tvbase_GetServerInfoWithoutAttest(socket, &level, &code), 1);
    EXPECT_EQ(level, 300);
    EXPECT_EQ(code, 4242);
    ASSERT_TRUE(peer.finish());
    const test::RequestView probe = test::readRequest(peer.requests().at(0), Layout::legacy);
    EXPECT_EQ(probe.protocolLevel, 150);  // the caller's level travels
    test::closeClient(socket);
}

TEST(ServerInfo, MissingPointersGiveZeroWithCodeZero) {
    int32_t code = 99;
    int16_t level = 206;
    EXPECT_EQ(tvbase_GetServerInfoWithoutAttest(0, nullptr, &code), 0);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(tvbase_GetServerInfoWithoutAttest(0, &level, nullptr), 0);
    EXPECT_EQ(level, 206);
}

TEST(ServerInfo, FailureLeavesTheLevel) {
    TestPeer peer;
    peer.readRequest(Layout::legacy).write(test::responseHead(Layout::legacy, 256, 0, 0xFFFF));
    peer.start();
    const uint32_t socket = test::connectLoopback(peer.port());
    int16_t level = 150;
    int32_t code = 0;
    EXPECT_EQ(tvbase_GetServerInfoWithoutAttest(socket, &level, &code), 0);
    EXPECT_EQ(level, 150);
    EXPECT_EQ(code, -1);
    peer.finish();
    test::closeClient(socket);
}

TEST(DestroyConnect, ClosedSocketReports1101AndStillReleasesOneStartup) {
    test::WinsockSession extra;  // the start-up this close will release
    TestPeer peer;
    peer.start();
    const uint32_t socket = test::connectLoopback(peer.port());
    peer.finish();
    test::closeClient(socket);
    const int before = test::winsockStartupCount();
    int32_t code = 0;
    EXPECT_EQ(tvbase_DestroyConnect(socket, 12345, &code), 0);
    EXPECT_EQ(code, rc::kNotSocket);
    EXPECT_EQ(test::winsockStartupCount(), before - 1);
    platform::wsaStartup(0x0202);  // give back what the destructor of extra releases
}

}  // namespace
}  // namespace tvbase
