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
    }
}

}  // namespace
}  // namespace tvbase::test
#endif
