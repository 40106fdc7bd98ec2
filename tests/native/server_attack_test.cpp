// The reference server under attack, over loopback: descriptor exhaustion,
// reconnect storms, password spraying, attempts to lock a user out, timing of
// refusals, hostile configuration files and a crowd of integrated sign-ons.
// Every load loop is bounded in count and time; the figures compared are
// ratios and orders, never absolute times.
#ifdef TVBASE_HAVE_SERVER_LIB
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "admission.h"
#include "config.h"
#include "password_check.h"
#include "reference_server.h"
#include "signon_pacing.h"
#include "support/wire_bytes.h"
#include "test_plugin_completion.h"
#include "wrap/password_wrap.h"

namespace tvbase::test {
namespace {

using Clock = std::chrono::steady_clock;
using server::ReferenceServer;
using server::ServerConfig;
using std::chrono::milliseconds;

constexpr uint16_t kIntegrated = 1, kPassword = 2, kEnvironment = 12, kProbe = 18;
constexpr uint16_t kLevel = 206;
constexpr const char* kPhrase = "DemoPhrase.42";

// A blocking loopback client from a chosen source address, every wait bounded.
class Client {
  public:
    explicit Client(uint16_t port, const std::string& source = "127.0.0.1",
                    milliseconds wait = milliseconds(5000)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        timeval limit{wait.count() / 1000, (wait.count() % 1000) * 1000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, source.c_str(), &from.sin_addr);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    ~Client() { ::close(fd_); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool send(const Bytes& bytes) {
        return connected_ && ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                                 static_cast<ssize_t>(bytes.size());
    }
    // The status of a head-only or short answer in the extended layout.
    std::optional<uint16_t> answer() {
        Bytes head(256);
        if (!receive(head)) return std::nullopt;
        const ResponseView view = readResponseHead(head, Layout::extended);
        if (view.messageLength < 256) return std::nullopt;
        Bytes body(view.messageLength - 256u);
        if (!receive(body)) return std::nullopt;
        return view.status;
    }
    std::optional<uint16_t> exchange(uint16_t command, const Bytes& body = {},
                                     const std::string& user = "alice") {
        const Layout layout = command == kProbe ? Layout::legacy : Layout::extended;
        if (!send(request(layout, command, user, kLevel, body))) return std::nullopt;
        if (command != kProbe) return answer();
        Bytes head(256);
        if (!receive(head)) return std::nullopt;
        const ResponseView view = readResponseHead(head, Layout::legacy);
        Bytes rest(view.messageLength >= 256 ? view.messageLength - 256u : 0);
        if (!receive(rest)) return std::nullopt;
        return view.status;
    }
    // Without waiting: the server has closed the connection (or it never opened).
    bool gone() {
        if (!connected_) return true;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) return false;
        uint8_t byte;
        return ::recv(fd_, &byte, 1, MSG_DONTWAIT) <= 0;
    }
    bool closedByServer() {
        uint8_t byte;
        return ::recv(fd_, &byte, 1, 0) == 0;
    }

  private:
    bool receive(Bytes& out) {
        size_t got = 0;
        while (got < out.size()) {
            const ssize_t n = ::recv(fd_, out.data() + got, out.size() - got, 0);
            if (n <= 0) return false;
            got += static_cast<size_t>(n);
        }
        return true;
    }
    int fd_ = -1;
    bool connected_ = false;
};

std::string wrapped(const std::string& password) {
    char keyText[12] = {};
    char out[89] = {};
    if (deriveKeyText(kPhrase, keyText) != 0 || wrapPassword(keyText, password.c_str(), out) != 0)
        return {};
    return out;
}

// The body of an extended password sign-on.
Bytes passwordBody(const std::string& user, const std::string& password) {
    Bytes body(256, 0);
    putText(body, 0, 65, user);
    putText(body, 130, 89, wrapped(password));
    return body;
}

std::optional<uint16_t> signOn(Client& client, const std::string& user,
                               const std::string& password) {
    return client.exchange(kPassword, passwordBody(user, password), user);
}

std::string source(int n) {
    return "127.0." + std::to_string(n / 250) + "." + std::to_string(2 + n % 250);
}

nlohmann::json baseConfig() {
    return nlohmann::json::parse(R"({
      "protocolLevel": 206, "requireSignOn": true, "wrappingKeyPhrase": "DemoPhrase.42",
      "users": [{"name": "alice", "password": "secret-alice"},
                {"name": "bob", "password": "secret-bob"}],
      "hostDefinitions": ["DEFAULT"]})");
}

class ServerAttack : public ::testing::Test {
  protected:
    void start(const nlohmann::json& json,
               std::shared_ptr<server::IntegratedSignOnCompletion> completion = nullptr) {
        start(server::parseConfig(json.dump()), std::move(completion));
    }
    void start(ServerConfig config,
               std::shared_ptr<server::IntegratedSignOnCompletion> completion = nullptr) {
        server_ = std::make_unique<ReferenceServer>([this](const std::string& line) {
            std::lock_guard<std::mutex> lock(logMutex_);
            log_.push_back(line);
        });
        if (completion) server_->setIntegratedCompletion(std::move(completion));
        std::string error;
        ASSERT_TRUE(server_->start(std::move(config), "127.0.0.1", 0, &error)) << error;
    }
    void TearDown() override {
        if (server_) server_->stop();
    }
    size_t logged(const std::string& part) {
        std::lock_guard<std::mutex> lock(logMutex_);
        return size_t(std::count_if(log_.begin(), log_.end(), [&](const std::string& line) {
            return line.find(part) != std::string::npos;
        }));
    }
    uint16_t port() const { return server_->port(); }

    std::unique_ptr<ReferenceServer> server_;
    std::mutex logMutex_;
    std::vector<std::string> log_;
};

// ---- the pacing rules, with made-up times ---------------------------------

TEST(SignOnPacing, AddressesNamesAndSuccessesFollowTheRules) {
    ServerConfig config;
    config.signOnFailureDelayMilliseconds = 100;
    config.signOnFailureDelayMaxMilliseconds = 800;
    server::SignOnPacing pacing;
    const Clock::time_point t0{};
    server::ConnectionPacing a1, a2, fresh;
    // Spraying: failures for two names from one address slow a third name there.
    pacing.failed(config, a1, "10.0.0.1", "n1", t0);
    const auto second = pacing.failed(config, a2, "10.0.0.1", "n2", t0);
    EXPECT_EQ(second.fromAddress, 2u);
    EXPECT_EQ(second.wait, milliseconds(200));
    EXPECT_EQ(pacing.allowedAt(config, fresh, "10.0.0.1", "n3", t0), t0 + milliseconds(200));
    // Lockout: a clean address is not held by another address's failures for
    // the name, a failing one is.
    EXPECT_EQ(pacing.allowedAt(config, fresh, "10.0.0.9", "n1", t0), Clock::time_point{});
    server::ConnectionPacing b;
    pacing.failed(config, b, "10.0.0.2", "other", t0);  // 10.0.0.2 is no longer clean
    EXPECT_EQ(pacing.allowedAt(config, fresh, "10.0.0.2", "n1", t0), t0 + milliseconds(100));
    // A success forgives its own address's share only.
    server::ConnectionPacing c;
    pacing.failed(config, c, "10.0.0.3", "n1", t0);
    pacing.succeeded(config, c, "10.0.0.3", "n1");
    EXPECT_EQ(pacing.allowedAt(config, fresh, "10.0.0.3", "n1", t0), Clock::time_point{});
    EXPECT_EQ(pacing.allowedAt(config, fresh, "10.0.0.2", "n1", t0), t0 + milliseconds(100));
    EXPECT_EQ(pacing.allowedAt(config, fresh, "10.0.0.1", "n3", t0), t0 + milliseconds(200));
}

// Spraying: each name failing from one address lengthens the wait there, up to
// the per-address maximum, beyond the per-connection one.
TEST(SignOnPacing, TheAddressWaitGrowsWithItsNamesToItsOwnMaximum) {
    ServerConfig config;  // 250 ms doubling; 8 s per connection, 60 s per address
    server::SignOnPacing pacing;
    const Clock::time_point t0{};
    const struct {
        unsigned names;
        milliseconds wait;  // for a further name from the address
    } cases[] = {{1, milliseconds(0)},    {2, milliseconds(500)},   {3, milliseconds(1000)},
                 {6, milliseconds(8000)}, {8, milliseconds(32000)}, {10, milliseconds(60000)}};
    unsigned failedSoFar = 0;
    server::ConnectionPacing fresh;
    for (const auto& c : cases) {
        for (; failedSoFar < c.names; ++failedSoFar) {
            server::ConnectionPacing own;
            pacing.failed(config, own, "10.0.1.1", "n" + std::to_string(failedSoFar), t0);
        }
        // The server-wide bound is not what this case is about.
        config.signOnFailureBurst = 1000;
        EXPECT_EQ(pacing.allowedAt(config, fresh, "10.0.1.1", "another", t0), t0 + c.wait)
            << c.names << " names";
    }
    // One name failing again and again from a shared address holds no other name there.
    server::SignOnPacing shared;
    for (int i = 0; i < 6; ++i) {
        server::ConnectionPacing own;
        shared.failed(config, own, "10.0.1.2", "bob", t0);
    }
    EXPECT_EQ(shared.allowedAt(config, fresh, "10.0.1.2", "alice", t0), t0);
    EXPECT_EQ(shared.allowedAt(config, fresh, "10.0.1.2", "bob", t0), t0 + milliseconds(8000));
}

// Guessing one name from many addresses: the wait comes from the name's record.
TEST(SignOnPacing, TheNameWaitComesFromTheNamesRecord) {
    ServerConfig config;
    config.signOnFailureDelayMilliseconds = 50;
    server::SignOnPacing pacing;
    const Clock::time_point t0{};
    for (int a = 1; a <= 5; ++a) {
        server::ConnectionPacing own;
        pacing.failed(config, own, "10.0.2." + std::to_string(a), "alice", t0);
    }
    server::ConnectionPacing fresh;
    EXPECT_EQ(pacing.allowedAt(config, fresh, "10.0.2.3", "alice", t0), t0 + milliseconds(800));
    EXPECT_EQ(pacing.allowedAt(config, fresh, "10.0.2.3", "bob", t0), t0);
    EXPECT_EQ(pacing.allowedAt(config, fresh, "10.0.2.9", "alice", t0), Clock::time_point{});
}

// Checks under way count as the failures they may turn out to be; the
// server-wide bound holds spraying addresses and names with failures only;
// relays are held by their names alone.
TEST(SignOnPacing, ChecksUnderWayTheServerWideBoundAndRelays) {
    ServerConfig config;
    config.signOnFailureDelayMilliseconds = 1;  // the other waits out of the way
    config.signOnFailuresPerSecond = 10;        // 100 ms apart
    config.signOnFailureBurst = 2;
    config.trustedRelayAddresses = {"10.0.3.99"};
    server::SignOnPacing pacing;
    const Clock::time_point t0{};
    server::ConnectionPacing fresh;
    pacing.checking("10.0.3.1", "alice");
    EXPECT_EQ(pacing.allowedAt(config, fresh, "10.0.3.1", "bob", t0),
              t0 + server::SignOnPacing::kRecheck);
    EXPECT_EQ(pacing.allowedAt(config, fresh, "10.0.3.2", "alice", t0), Clock::time_point{});
    pacing.checked("10.0.3.1", "alice");
    EXPECT_EQ(pacing.allowedAt(config, fresh, "10.0.3.1", "bob", t0), Clock::time_point{});
    // Five failures, two names from 10.0.3.1: 500 ms of the bucket, 200 ms of it free.
    const std::pair<const char*, const char*> failures[] = {{"10.0.3.1", "n1"},
                                                            {"10.0.3.1", "n2"},
                                                            {"10.0.3.2", "n3"},
                                                            {"10.0.3.3", "n4"},
                                                            {"10.0.3.4", "n5"}};
    for (const auto& [address, name] : failures) {
        server::ConnectionPacing own;
        pacing.failed(config, own, address, name, t0);
    }
    const struct {
        const char *address, *name;
        Clock::time_point allowed;
    } cases[] = {
        {"10.0.3.1", "other", t0 + milliseconds(300)},  // spraying
        {"10.0.3.2", "other", t0 + milliseconds(0)},    // one name failed there
        {"10.0.3.2", "n4", t0 + milliseconds(300)},     // a name with failures
        {"10.0.3.8", "n4", Clock::time_point{}},        // a clean address
        {"10.0.3.99", "other", t0},                     // a relay
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pacing.allowedAt(config, fresh, c.address, c.name, t0), c.allowed)
            << c.address << " " << c.name;
    }
    server::ConnectionPacing own;
    pacing.failed(config, own, "10.0.3.99", "carol", t0);
    pacing.failed(config, own, "10.0.3.99", "dave", t0);
    EXPECT_EQ(pacing.allowedAt(config, fresh, "10.0.3.99", "erin", t0), t0);
    EXPECT_EQ(pacing.allowedAt(config, fresh, "10.0.3.99", "carol", t0), t0 + milliseconds(500));
}

TEST(ServerAdmission, UnauthenticatedDropAndSourcePenaltiesFollowTheRules) {
    ServerConfig config;
    config.maxConnections = 100;
    config.unauthenticatedStart = 20;
    config.unauthenticatedDropPercent = 30;
    config.maxUnauthenticated = 60;
    const struct {
        unsigned open, roll;
        bool dropped;
    } cases[] = {{19, 0, false},  {20, 29, true}, {20, 30, false}, {40, 64, true},
                 {40, 65, false}, {59, 97, true}, {60, 99, true},  {500, 99, true}};
    for (const auto& c : cases) {
        EXPECT_EQ(server::dropsUnauthenticated(c.open, config, c.roll), c.dropped)
            << c.open << " open, roll " << c.roll;
    }
    config.maxConnections = 10;  // both counts capped at the capacity
    EXPECT_FALSE(server::dropsUnauthenticated(9, config, 0));
    EXPECT_TRUE(server::dropsUnauthenticated(10, config, 99));

    config.penaltyNoRequestSeconds = 2;
    config.penaltyMinSeconds = 5;
    config.penaltyMaxSeconds = 9;
    server::SourcePenalties penalties;
    const Clock::time_point t0 = Clock::now();
    for (int i = 0; i < 2; ++i) EXPECT_FALSE(penalties.earn("a", config, t0));
    EXPECT_FALSE(penalties.refuses("a", t0));                     // 4 s: below the minimum
    EXPECT_TRUE(penalties.earn("a", config, t0));                 // 6 s: enforced, said once
    EXPECT_FALSE(penalties.earn("a", config, t0));                // 8 s
    for (int i = 0; i < 5; ++i) penalties.earn("a", config, t0);  // never past 9 s
    EXPECT_TRUE(penalties.refuses("a", t0 + std::chrono::seconds(8)));
    EXPECT_FALSE(penalties.refuses("a", t0 + std::chrono::seconds(9)));
    EXPECT_FALSE(penalties.refuses("b", t0));
}

// ---- password spraying ----------------------------------------------------

TEST_F(ServerAttack, SprayingNamesFromFewAddressesFallsTenfold) {
    nlohmann::json config = baseConfig();
    config["signOnFailureDelayMilliseconds"] = 20;
    config["signOnFailureDelayMaxMilliseconds"] = 160;
    start(config);
    // What the server serves when nothing slows it: a probe on a fresh
    // connection, from the same four addresses, for the same time.
    auto rate = [&](bool spray, int offset) {
        std::atomic<unsigned> answered{0};
        std::vector<std::thread> threads;
        const auto until = Clock::now() + milliseconds(800);
        for (int a = 0; a < 4; ++a) {
            threads.emplace_back([&, a] {
                for (int i = 0; Clock::now() < until && i < 5000; ++i) {
                    Client client(port(), source(offset + a));
                    const auto status = spray ? signOn(client, "user" + std::to_string(i), "guess")
                                              : client.exchange(kProbe);
                    if (status) ++answered;
                }
            });
        }
        for (std::thread& t : threads) t.join();
        return answered.load();
    };
    const unsigned served = rate(false, 0);
    const unsigned guesses = rate(true, 10);
    EXPECT_GE(served, 10 * guesses) << served << " probes, " << guesses << " guesses";
    EXPECT_GE(logged("from 127.0.0.12)"), 3u);  // counted per address
}

// ---- lockout ---------------------------------------------------------------

TEST_F(ServerAttack, AnAttackerCannotKeepAUserOutNorHaveHerSuccessLiftHisPenalty) {
    nlohmann::json config = baseConfig();
    config["signOnFailureDelayMilliseconds"] = 200;
    config["signOnFailureDelayMaxMilliseconds"] = 800;
    start(config);
    std::atomic<bool> stop{false};
    std::atomic<unsigned> guesses{0};
    std::vector<std::thread> attackers;
    for (int a = 0; a < 8; ++a) {
        attackers.emplace_back([&] {
            while (!stop) {
                // A short wait, so that the attack ends soon after it is told to.
                Client client(port(), "127.0.0.2", milliseconds(600));
                while (!stop && signOn(client, "alice", "guess")) ++guesses;
            }
        });
    }
    std::this_thread::sleep_for(milliseconds(800));  // the attacker's wait has grown past 400 ms
    // She signs on every 100 ms or so while the attack goes on.
    // Counted where they are checked: an attacker gives up waiting, the check is still made.
    const size_t before = logged("sign-on failure");
    const auto windowStart = Clock::now();
    for (int i = 0; i < 8; ++i) {
        Client her(port(), "127.0.0.1");
        const auto started = Clock::now();
        EXPECT_EQ(signOn(her, "alice", "secret-alice"), 0);
        // Never held behind the attacker's failures (the first of which waits 200 ms).
        EXPECT_LT(Clock::now() - started, milliseconds(180));
        EXPECT_EQ(her.exchange(kEnvironment), 0);
        std::this_thread::sleep_for(milliseconds(100));
    }
    const size_t after = logged("sign-on failure");
    const auto window = Clock::now() - windowStart;
    stop = true;
    for (std::thread& t : attackers) t.join();
    // Her successes left his penalty where it was: one guess per 800 ms at
    // most, and one more at either end of the window.
    EXPECT_LE(after - before, size_t(window / milliseconds(800)) + 2) << after - before;
    EXPECT_GT(guesses, 0u);
}

TEST_F(ServerAttack, HeldAttemptsAreAnsweredInArrivalOrder) {
    nlohmann::json config = baseConfig();
    config["signOnFailureDelayMilliseconds"] = 100;
    config["signOnFailureDelayMaxMilliseconds"] = 200;
    config["signOnAddressDelayMaxMilliseconds"] = 200;
    start(config);
    {
        Client first(port(), "127.0.0.3");
        ASSERT_EQ(signOn(first, "alice", "guess"), 11);
    }
    // Four attempts from the same address, each sent a little after the last,
    // all held by its failure.
    std::vector<std::unique_ptr<Client>> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(std::make_unique<Client>(port(), "127.0.0.3"));
        ASSERT_TRUE(held.back()->send(
            request(Layout::extended, kPassword, "bob", kLevel, passwordBody("bob", "guess"))));
        std::this_thread::sleep_for(milliseconds(10));
    }
    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&, i] {
            if (held[i]->answer()) {
                std::lock_guard<std::mutex> lock(mutex);
                order.push_back(i);
            }
        });
    }
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

// ---- the password compare ----------------------------------------------------

TEST_F(ServerAttack, OnlyTheWholePasswordSignsOn) {
    ServerConfig config = server::parseConfig(baseConfig().dump());
    config.users[1].passwordHash = server::hashPassword("secret-bob");
    config.users[1].password.clear();
    start(config);
    const struct {
        const char *user, *password;
        uint16_t status;
    } cases[] = {
        {"alice", "secret-alice", 0},
        {"alice", "secret-alic", 11},
        {"alice", "secret", 11},
        {"alice", "secret-alicex", 11},
        {"alice", "", 11},
        {"alice", "Secret-alice", 11},
        {"bob", "secret-bob", 0},
        {"bob", "secret-bo", 11},
        {"bob", "", 11},
    };
    int address = 600;  // each from an address of its own, so no pacing comes in between
    for (const auto& c : cases) {
        Client client(port(), source(address++));
        EXPECT_EQ(signOn(client, c.user, c.password), c.status) << c.user << " " << c.password;
    }
}

// ---- timing ----------------------------------------------------------------

TEST_F(ServerAttack, EveryRefusalCostsWhatTheStrongestHashDoes) {
    ServerConfig config = server::parseConfig(baseConfig().dump());
    config.users[1].passwordHash = server::hashPassword("secret-bob");
    config.users[1].password.clear();
    ASSERT_FALSE(config.users[1].passwordHash.empty());
    start(config);
    // From a fresh address each time, so that no pacing comes in between.
    int next = 20;
    auto median = [&](const std::string& user) {
        std::vector<Clock::duration> times;
        for (int i = 0; i < 5; ++i) {
            Client client(port(), source(next++));
            const Bytes bytes =
                request(Layout::extended, kPassword, user, kLevel, passwordBody(user, "guess"));
            const auto started = Clock::now();
            EXPECT_TRUE(client.send(bytes));
            EXPECT_EQ(client.answer(), 11);
            times.push_back(Clock::now() - started);
        }
        std::sort(times.begin(), times.end());
        return std::chrono::duration<double, std::milli>(times[2]).count();
    };
    const double unknown = median("mallory"), plain = median("alice"), hashed = median("bob");
    const double low = std::min({unknown, plain, hashed}),
                 high = std::max({unknown, plain, hashed});
    EXPECT_LT(high, 3 * low) << "unknown " << unknown << " ms, plain " << plain << " ms, hashed "
                             << hashed << " ms";
}

// ---- reconnect storms ------------------------------------------------------

TEST_F(ServerAttack, AReconnectStormLeavesRealClientsARoom) {
    nlohmann::json config = baseConfig();
    config["maxConnections"] = 64;
    config["maxConnectionsPerAddress"] = 16;
    config["unauthenticatedStart"] = 16;
    config["maxUnauthenticated"] = 40;
    config["firstRequestTimeoutSeconds"] = 1;
    config["penaltyMinSeconds"] = 3;
    start(config);
    // Signed on before the storm: it keeps being served.
    Client signedOn(port(), "127.0.0.1");
    ASSERT_EQ(signOn(signedOn, "bob", "secret-bob"), 0);
    // Eight addresses, sixteen connections each, every one reopened the
    // moment the server drops it and none ever sending a byte.
    std::atomic<bool> stop{false};
    std::thread storm([&] {
        std::vector<std::unique_ptr<Client>> held(128);
        while (!stop) {
            for (size_t i = 0; i < held.size() && !stop; ++i) {
                if (!held[i] || held[i]->gone()) {
                    held[i] = std::make_unique<Client>(port(), source(40 + int(i % 8)));
                }
            }
            std::this_thread::sleep_for(milliseconds(20));
        }
    });
    // A real client from an address of its own tries a session every 50 ms.
    unsigned tries = 0, served = 0;
    const auto startAt = Clock::now();
    while (Clock::now() - startAt < milliseconds(3500)) {
        const bool late = Clock::now() - startAt > milliseconds(2000);
        Client real(port(), "127.0.0.1");
        const bool ok = real.exchange(kProbe) == 0 && signOn(real, "alice", "secret-alice") == 0;
        if (late) {
            ++tries;
            served += ok;
        }
        std::this_thread::sleep_for(milliseconds(50));
    }
    stop = true;
    storm.join();
    EXPECT_EQ(signedOn.exchange(kEnvironment, {}, "bob"), 0);
    EXPECT_GE(served * 10, tries * 8) << served << " of " << tries << " sessions served";
    EXPECT_GE(logged("penalized for"), 4u);
    EXPECT_GE(logged("not yet signed on"), 1u);
}

// ---- integrated sign-ons ---------------------------------------------------

size_t threadCount() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

TEST_F(ServerAttack, HeldIntegratedSignOnsTakeBoundedThreadsAndTheFirstRequestDeadline) {
    nlohmann::json json = baseConfig();
    json["firstRequestTimeoutSeconds"] = 1;
    json["integratedSignOnThreads"] = 4;
    json["users"][0]["integrated"] = true;
    const ServerConfig config = server::parseConfig(json.dump());
    start(config, std::make_shared<server::TestPluginCompletion>(config));
    const size_t threadsBefore = threadCount();
    std::vector<std::unique_ptr<Client>> clients;
    Bytes body(128, 0);
    put16(body, 0, 3600);  // the longest wait a client may name
    const auto started = Clock::now();
    for (int i = 0; i < 100; ++i) {
        clients.push_back(std::make_unique<Client>(port(), source(60 + i % 20)));
        ASSERT_EQ(clients.back()->exchange(kIntegrated, body), 0);
    }
    EXPECT_LE(threadCount(), threadsBefore + 4);
    for (auto& client : clients) EXPECT_TRUE(client->closedByServer());
    EXPECT_LT(Clock::now() - started, milliseconds(3000));
}

// ---- descriptor exhaustion -------------------------------------------------

// A temporary directory of our own (0700), removed at the end.
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tvbase-attack-XXXXXX");
        if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string write(const std::string& name, const std::string& text, mode_t mode = 0600) {
        const std::filesystem::path file = path / name;
        std::ofstream(file) << text;
        ::chmod(file.c_str(), mode);
        return file.string();
    }
};

// CPU time a process has used, from /proc (in clock ticks).
long cpuTicks(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t end = text.rfind(')');
    if (end == std::string::npos) return -1;
    std::istringstream fields(text.substr(end + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
}

TEST(ServerAttackProgram, OutOfDescriptorsAcceptingPausesWithALinePerPause) {
    TempDir dir;
    nlohmann::json config = baseConfig();
    config["firstRequestTimeoutSeconds"] = 2;
    const std::string configPath = dir.write("server.json", config.dump());
    const std::string logPath = (dir.path / "server.log").string();
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // 64 descriptors in all, soft and hard: the server cannot raise it.
        rlimit files{64, 64};
        ::setrlimit(RLIMIT_NOFILE, &files);
        ::dup2(out[1], 1);
        FILE* log = std::fopen(logPath.c_str(), "w");
        if (log != nullptr) ::dup2(fileno(log), 2);
        ::close(out[0]);
        ::execl(TVBASE_SERVER_PATH, TVBASE_SERVER_PATH, "--config", configPath.c_str(), "--port",
                "0", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    const size_t colon = line.rfind(':');
    ASSERT_NE(colon, std::string::npos) << line;
    const uint16_t port = uint16_t(std::stoi(line.substr(colon + 1)));
    {
        // 100 silent connections: more than the descriptors left.
        std::vector<std::unique_ptr<Client>> crowd;
        for (int i = 0; i < 100; ++i) crowd.push_back(std::make_unique<Client>(port, source(i)));
        const long ticksBefore = cpuTicks(pid);
        std::this_thread::sleep_for(milliseconds(1500));
        const long ticks = cpuTicks(pid) - ticksBefore;
        // Near idle: well under a third of the time on a processor (it was all of it).
        EXPECT_LT(ticks, sysconf(_SC_CLK_TCK) * 3 / 2 / 3) << ticks << " ticks in 1.5 s";
        // Served again once the deadline frees the slots.
        Client late(port, "127.0.0.1");
        const auto waited = Clock::now();
        EXPECT_EQ(late.exchange(kProbe), 0);
        EXPECT_LT(Clock::now() - waited, milliseconds(4000));
    }
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    std::ifstream log(logPath);
    size_t pauses = 0, lines = 0;
    for (std::string text; std::getline(log, text);) {
        ++lines;
        if (text.find("out of file descriptors") != std::string::npos) {
            ++pauses;
            EXPECT_NE(
                text.find("accepting paused for 500 ms (pause " + std::to_string(pauses) + ")"),
                std::string::npos)
                << text;
        }
    }
    EXPECT_GE(pauses, 1u);
    EXPECT_LE(pauses, 8u);  // about one each 500 ms while it lasts
    EXPECT_LT(lines, 1000u);
}

// ---- configuration files ---------------------------------------------------

std::string loadError(const std::string& path) {
    try {
        server::loadConfigFile(path);
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

TEST(ServerAttackConfig, HostileFilesAreRefusedWithoutBlockingOrQuotingThem) {
    TempDir dir;
    const std::string good = dir.write("good.json", baseConfig().dump());
    // A secret never meant as a configuration: its first characters must not show.
    const std::string secret =
        dir.write("shadow", "\"root:$6$SecretSalt$abcdef:19000:0:99999:7:::\n");
    std::filesystem::create_symlink(secret, dir.path / "to-secret.json");
    std::filesystem::create_symlink(good, dir.path / "link.json");
    ::mkfifo((dir.path / "fifo.json").c_str(), 0600);
    std::filesystem::create_directory(dir.path / "shared");
    ::chmod((dir.path / "shared").c_str(), 0777);  // world-writable, no sticky bit
    const std::string inShared = (dir.path / "shared" / "c.json").string();
    std::filesystem::copy_file(good, inShared);
    // A link in a safe folder to a file in the unsafe one.
    std::filesystem::create_symlink(inShared, dir.path / "to-shared.json");
    const std::string large = dir.write("large.json", "");
    std::filesystem::resize_file(large, server::kMaxConfigFileBytes + 1);
    const struct {
        std::string path;
        const char* expected;  // empty: loads
    } cases[] = {
        {good, ""},
        {(dir.path / "link.json").string(), ""},  // a link to a regular file is fine
        {(dir.path / "to-secret.json").string(), "not valid JSON at line 1, column"},
        {(dir.path / "fifo.json").string(), "not a regular file"},
        {dir.path.string(), "not a regular file"},
        {inShared, "may be changed by other users"},
        {(dir.path / "to-shared.json").string(), "may be changed by other users"},
        {large, "larger than 64 MiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Loaded on a thread of its own, so that a file that blocks fails the
        // test instead of hanging it.
        auto result = std::make_shared<std::string>();
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::thread([=] {
            *result = loadError(c.path);
            *done = true;
        }).detach();
        const auto until = Clock::now() + milliseconds(3000);
        while (!*done && Clock::now() < until) std::this_thread::sleep_for(milliseconds(5));
        ASSERT_TRUE(*done) << "loading blocked";
        if (*c.expected == 0) {
            EXPECT_EQ(*result, "");
        } else {
            EXPECT_NE(result->find(c.expected), std::string::npos) << *result;
        }
        EXPECT_EQ(result->find("root"), std::string::npos) << *result;
        EXPECT_EQ(result->find("Secret"), std::string::npos) << *result;
    }
    // A parse error names where it stopped, counting lines and columns.
    const std::string broken = dir.write("broken.json", "{\n  \"users\": [,]\n}");
    EXPECT_NE(loadError(broken).find("at line 2, column 13"), std::string::npos)
        << loadError(broken);
    // Owned by another user: refused (only root can hand a file to another).
    if (::geteuid() == 0) {
        const std::string foreign = dir.write("foreign.json", baseConfig().dump());
        ASSERT_EQ(::chown(foreign.c_str(), 4321, 4321), 0);
        EXPECT_NE(loadError(foreign).find("owned by user 4321"), std::string::npos);
        // In a directory of another user's, who could replace it.
        std::filesystem::create_directory(dir.path / "theirs");
        const std::string inTheirs = (dir.path / "theirs" / "c.json").string();
        std::filesystem::copy_file(good, inTheirs);
        ASSERT_EQ(::chown((dir.path / "theirs").c_str(), 4321, 4321), 0);
        EXPECT_NE(loadError(inTheirs).find("directory " + (dir.path / "theirs").string() +
                                           " is owned by user 4321"),
                  std::string::npos)
            << loadError(inTheirs);
    }
}

// ---- capacity: checks beside the loop ---------------------------------------

TEST_F(ServerAttack, ASignedOnUserIsNotKeptWaitingBehindAStormOfHashedSignOns) {
    ServerConfig config = server::parseConfig(baseConfig().dump());
    config.users[1].passwordHash = server::hashPassword("secret-bob");
    config.users[1].password.clear();
    ASSERT_FALSE(config.users[1].passwordHash.empty());
    config.signOnCheckThreads = 1;
    start(config);
    Client her(port(), "127.0.0.1");
    ASSERT_EQ(signOn(her, "alice", "secret-alice"), 0);
    // 40 hashed sign-ons at once, each from an address of its own.
    std::vector<std::unique_ptr<Client>> crowd;
    for (int i = 0; i < 40; ++i) crowd.push_back(std::make_unique<Client>(port(), source(300 + i)));
    const Bytes bytes =
        request(Layout::extended, kPassword, "bob", kLevel, passwordBody("bob", "secret-bob"));
    const auto stormStart = Clock::now();
    for (auto& client : crowd) ASSERT_TRUE(client->send(bytes));
    std::atomic<bool> stormOver{false};
    std::vector<Clock::duration> waits;
    std::thread user([&] {
        while (!stormOver && waits.size() < 200) {
            const auto sent = Clock::now();
            if (her.exchange(kEnvironment) != 0) break;
            waits.push_back(Clock::now() - sent);
        }
    });
    unsigned signedOn = 0;
    for (auto& client : crowd) signedOn += client->answer() == 0;
    const auto storm = Clock::now() - stormStart;
    stormOver = true;
    user.join();
    EXPECT_EQ(signedOn, 40u);
    ASSERT_GE(waits.size(), 3u);
    std::sort(waits.begin(), waits.end());
    // On the loop, each of her requests waited behind the hashes queued before it.
    EXPECT_LT(waits[waits.size() / 2] * 8, storm)
        << "median " << std::chrono::duration<double, std::milli>(waits[waits.size() / 2]).count()
        << " ms in a storm of " << std::chrono::duration<double, std::milli>(storm).count()
        << " ms";
}

TEST_F(ServerAttack, ParallelGuessesFromOneAddressAreCheckedOneAfterTheOther) {
    nlohmann::json config = baseConfig();
    config["signOnFailureDelayMilliseconds"] = 400;
    config["signOnFailureDelayMaxMilliseconds"] = 400;
    config["signOnCheckThreads"] = 4;
    start(config);
    // Sixteen guesses for one name at once: the first one's failure holds the
    // rest, as it would have had they come one after the other.
    std::vector<std::unique_ptr<Client>> guesses;
    for (int i = 0; i < 16; ++i) guesses.push_back(std::make_unique<Client>(port(), "127.0.0.9"));
    const Bytes bytes =
        request(Layout::extended, kPassword, "alice", kLevel, passwordBody("alice", "guess"));
    for (auto& client : guesses) ASSERT_TRUE(client->send(bytes));
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(logged("sign-on failure"), 1u);
}

// ---- behind shared addresses -----------------------------------------------

TEST_F(ServerAttack, WrongGuessesForOneNameHoldNoOtherNameFromTheSameAddress) {
    nlohmann::json config = baseConfig();
    config["signOnFailureDelayMilliseconds"] = 50;
    config["signOnFailureDelayMaxMilliseconds"] = 800;
    start(config);
    // Six wrong guesses for bob from the shared address, each waited out.
    for (int i = 0; i < 6; ++i) {
        Client guess(port(), "127.0.0.6");
        ASSERT_EQ(signOn(guess, "bob", "guess"), 11);
    }
    // Bob's next attempt there waits 800 ms; alice's right one does not.
    Client alice(port(), "127.0.0.6");
    auto started = Clock::now();
    EXPECT_EQ(signOn(alice, "alice", "secret-alice"), 0);
    EXPECT_LT(Clock::now() - started, milliseconds(400));
    Client bob(port(), "127.0.0.6");
    started = Clock::now();
    EXPECT_EQ(signOn(bob, "bob", "secret-bob"), 0);
    EXPECT_GE(Clock::now() - started, milliseconds(400));  // pacing by name holds
}

TEST_F(ServerAttack, EmptyConnectionsFromHerAddressDoNotShutOutAUserWhoSignsOnCorrectly) {
    nlohmann::json config = baseConfig();
    config["penaltyMinSeconds"] = 3;
    start(config);
    for (int i = 0; i < 20; ++i) Client empty(port(), "127.0.0.5");  // closed at once
    const auto until = Clock::now() + milliseconds(3000);
    while (logged("address 127.0.0.5 penalized") == 0 && Clock::now() < until) {
        std::this_thread::sleep_for(milliseconds(10));
    }
    ASSERT_EQ(logged("address 127.0.0.5 penalized"), 1u);
    // One more that sends nothing and stays: it gives way to her.
    Client staying(port(), "127.0.0.5");
    std::this_thread::sleep_for(milliseconds(400));  // the closes taken in, and it quiet
    Client her(port(), "127.0.0.5");
    EXPECT_EQ(her.exchange(kProbe), 0);
    EXPECT_EQ(signOn(her, "alice", "secret-alice"), 0);
    // Her sign-on lifted the penalty: the address is served as before.
    for (int i = 0; i < 3; ++i) {
        Client next(port(), "127.0.0.5");
        EXPECT_EQ(next.exchange(kProbe), 0) << i;
    }
}

TEST_F(ServerAttack, ProbedConnectionsThatWaitGiveWayToARealUserFromTheirAddress) {
    nlohmann::json config = baseConfig();
    config["maxConnectionsPerAddress"] = 8;
    config["signOnGracePressureSeconds"] = 1;
    start(config);
    std::vector<std::unique_ptr<Client>> waiting;
    for (int i = 0; i < 8; ++i) {
        waiting.push_back(std::make_unique<Client>(port(), "127.0.0.7"));
        ASSERT_EQ(waiting.back()->exchange(kProbe), 0);
    }
    // Within the grace the address is full...
    Client early(port(), "127.0.0.7");
    EXPECT_FALSE(early.exchange(kProbe).has_value());
    std::this_thread::sleep_for(milliseconds(1200));
    // ...past it, the one that waited longest gives way.
    Client her(port(), "127.0.0.7");
    EXPECT_EQ(her.exchange(kProbe), 0);
    EXPECT_EQ(signOn(her, "alice", "secret-alice"), 0);
    EXPECT_TRUE(waiting[0]->closedByServer());
    EXPECT_EQ(logged("gave way to a new connection"), 1u);
}

TEST_F(ServerAttack, ProbedConnectionsKeptOpenByTheHundredLeaveRealSessionsTheirRoom) {
    nlohmann::json config = baseConfig();
    config["maxConnections"] = 80;
    config["unauthenticatedStart"] = 16;
    config["maxUnauthenticated"] = 40;
    config["signOnGracePressureSeconds"] = 1;
    start(config);
    // Forty connections from five addresses, each with one probe, then held.
    std::vector<std::unique_ptr<Client>> held;
    for (int i = 0; i < 60 && held.size() < 40; ++i) {
        auto client = std::make_unique<Client>(port(), source(400 + i % 5));
        if (client->exchange(kProbe) == 0) held.push_back(std::move(client));
    }
    ASSERT_GE(held.size(), 16u);
    std::this_thread::sleep_for(milliseconds(1200));
    unsigned served = 0;
    for (int i = 0; i < 10; ++i) {
        Client real(port(), source(420 + i));
        served += real.exchange(kProbe) == 0 && signOn(real, "alice", "secret-alice") == 0;
    }
    EXPECT_GE(served, 9u);
}

TEST_F(ServerAttack, RealClientsFromCleanAddressesAreServedFromTheStartOfAStorm) {
    nlohmann::json config = baseConfig();
    config["maxConnections"] = 64;
    config["maxConnectionsPerAddress"] = 16;
    config["unauthenticatedStart"] = 16;
    config["maxUnauthenticated"] = 40;
    config["penaltyMinSeconds"] = 3;
    start(config);
    std::atomic<bool> stop{false};
    std::thread storm([&] {
        std::vector<std::unique_ptr<Client>> held(128);
        while (!stop) {
            for (size_t i = 0; i < held.size() && !stop; ++i) {
                if (!held[i] || held[i]->gone()) {
                    held[i] = std::make_unique<Client>(port(), source(440 + int(i % 8)));
                }
            }
            std::this_thread::sleep_for(milliseconds(20));
        }
    });
    std::this_thread::sleep_for(milliseconds(300));
    unsigned served = 0;
    for (int i = 0; i < 20; ++i) {
        Client real(port(), source(460 + i));
        const auto started = Clock::now();
        const bool ok = real.exchange(kProbe) == 0 && signOn(real, "alice", "secret-alice") == 0;
        served += ok && Clock::now() - started < milliseconds(5000);
        std::this_thread::sleep_for(milliseconds(100));
    }
    stop = true;
    storm.join();
    EXPECT_GE(served, 18u) << served << " of 20";
}

TEST_F(ServerAttack, SprayingFromManyAddressesMeetsOneBoundForTheWholeServer) {
    nlohmann::json config = baseConfig();
    config["signOnFailureDelayMilliseconds"] = 20;
    config["signOnFailureDelayMaxMilliseconds"] = 160;
    config["signOnAddressDelayMaxMilliseconds"] = 160;
    config["signOnFailuresPerSecond"] = 20;
    config["signOnFailureBurst"] = 5;
    start(config);
    std::atomic<bool> stop{false};
    std::atomic<unsigned> names{0};
    std::mutex mutex;
    std::vector<Clock::time_point> answered;
    const auto started = Clock::now();
    std::vector<std::thread> threads;
    for (int a = 0; a < 20; ++a) {
        threads.emplace_back([&, a] {
            while (!stop) {
                Client client(port(), source(500 + a), milliseconds(8000));
                if (signOn(client, "user" + std::to_string(names++), "guess")) {
                    std::lock_guard<std::mutex> lock(mutex);
                    answered.push_back(Clock::now());
                }
            }
        });
    }
    std::this_thread::sleep_for(milliseconds(5000));
    stop = true;
    for (std::thread& t : threads) t.join();
    // Two free guesses from each new address (one name wrong there is no
    // spraying) fill the bucket two seconds ahead; from then on, at most the
    // server's rate, whatever the number of addresses.
    const size_t late = size_t(std::count_if(answered.begin(), answered.end(), [&](auto t) {
        return t - started >= milliseconds(2000) && t - started < milliseconds(5000);
    }));
    EXPECT_LE(late, 20u * 3 + 5) << late << " guesses answered from 2 s to 5 s";
    EXPECT_GE(late, 3u);
}

TEST_F(ServerAttack, ATrustedRelayIsSparedAddressPenaltiesButNotPacingByName) {
    nlohmann::json config = baseConfig();
    config["trustedRelayAddresses"] = {"127.0.0.8"};
    config["maxConnectionsPerAddress"] = 4;
    config["penaltyMinSeconds"] = 2;
    config["signOnFailureDelayMilliseconds"] = 50;
    config["signOnFailureDelayMaxMilliseconds"] = 800;
    start(config);
    // Seven wrong guesses for seven names through the console, and empty
    // connections enough to penalize any other address.
    for (int i = 0; i < 7; ++i) {
        Client guess(port(), "127.0.0.8");
        ASSERT_EQ(signOn(guess, "name" + std::to_string(i), "guess"), 11);
    }
    for (int i = 0; i < 10; ++i) Client empty(port(), "127.0.0.8");
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(logged("penalized"), 0u);
    // More users at once than the per-address limit, none held.
    std::vector<std::unique_ptr<Client>> users;
    for (int i = 0; i < 6; ++i) {
        users.push_back(std::make_unique<Client>(port(), "127.0.0.8"));
        const auto started = Clock::now();
        EXPECT_EQ(users.back()->exchange(kProbe), 0) << i;
        EXPECT_EQ(signOn(*users.back(), "alice", "secret-alice"), 0) << i;
        EXPECT_LT(Clock::now() - started, milliseconds(400)) << i;
    }
    // Guessing bob's password through it still slows bob's sign-ons there.
    for (int i = 0; i < 4; ++i) {
        Client guess(port(), "127.0.0.8");
        ASSERT_EQ(signOn(guess, "bob", "guess"), 11);
    }
    Client bob(port(), "127.0.0.8");
    const auto started = Clock::now();
    EXPECT_EQ(signOn(bob, "bob", "secret-bob"), 0);
    EXPECT_GE(Clock::now() - started, milliseconds(200));
}

TEST_F(ServerAttack, ConnectionsSendingOnlyMalformedHeadsArePenalizedLikeEmptyOnes) {
    nlohmann::json config = baseConfig();
    config["penaltyMinSeconds"] = 3;
    start(config);
    // The environment request with a body it does not take: refused as malformed.
    const Bytes bad = request(Layout::extended, kEnvironment, "alice", kLevel, Bytes(8, 0));
    for (int i = 0; i < 6; ++i) {
        Client client(port(), "127.0.0.4");
        ASSERT_TRUE(client.send(bad));
        EXPECT_NE(client.answer(), 0);
    }
    const auto until = Clock::now() + milliseconds(3000);
    while (logged("address 127.0.0.4 penalized") == 0 && Clock::now() < until) {
        std::this_thread::sleep_for(milliseconds(10));
    }
    EXPECT_EQ(logged("address 127.0.0.4 penalized"), 1u);
}

}  // namespace
}  // namespace tvbase::test
#endif
