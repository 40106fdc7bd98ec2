// The library's sign-on against the reference server: the password checked by
// the server's own unwrapping, and the integrated sign-on through the test
// plug-in, which loads from beside this program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#ifdef TVBASE_HAVE_SERVER_LIB
#include "config.h"
#include "password_check.h"
#include "reference_server.h"
#include "test_plugin_completion.h"
#include "tvbase.h"

namespace tvbase {
namespace {

class ServerSignOn : public ::testing::Test {
  protected:
    void SetUp() override {
        config_ = server::loadConfigFile(TVBASE_SAMPLE_CONFIG);
        config_.users[0].integrated = true;  // alice
        // bob's password is kept as a salted hash, alice's and the others' plain.
        config_.users[1].passwordHash = server::hashPassword(config_.users[1].password);
        ASSERT_EQ(config_.users[1].passwordHash.rfind("$y$", 0), 0u);
        config_.users[1].password.clear();
        config_.signOnFailureDelayMilliseconds = 200;
        server_.setIntegratedCompletion(std::make_shared<server::TestPluginCompletion>(config_));
        std::string error;
        ASSERT_TRUE(server_.start(config_, "127.0.0.1", 0, &error)) << error;
        services_ = std::filesystem::temp_directory_path() /
                    ("tvbase-signon-services-" + std::to_string(getpid()));
        std::ofstream(services_) << "ZOVIV " << server_.port() << "/tcp\n";
        setenv("TVBASE_SERVICES_FILE", services_.c_str(), 1);
        setenv("TVBASE_WRAPPING_KEY_PHRASE", config_.wrappingKeyPhrase.c_str(), 1);
        int32_t code = 0;
        ASSERT_EQ(tvbase_ConnectHost("127.0.0.1", "", &code, &socket_, &info_), 1) << code;
    }
    void TearDown() override {
        int32_t code = 0;
        tvbase_DestroyConnect(socket_, 0, &code);
        server_.stop();
        std::filesystem::remove(services_);
    }

    // Signs on, then proves it by a query the server answers only when signed on.
    int32_t signOn(const char* user, const char* password, int16_t kind, SignOnResult* result) {
        char area[TVBASE_PASSWORD_AREA_SIZE] = {};
        if (password != nullptr) std::memcpy(area, password, std::strlen(password));
        int16_t level = info_.protocolLevel;
        int32_t code = 0;
        if (!tvbase_AttestCheck(socket_, "", user, area, kind, &level, &code, result)) return code;
        EnvironmentRecord env{};
        if (!tvbase_EnvServer(socket_, user, level, &code, &env)) return code;
        return 0;
    }

    std::vector<std::string> log() {
        std::lock_guard<std::mutex> lock(logMutex_);
        return log_;
    }
    bool logged(const std::string& part) {
        for (const std::string& line : log()) {
            if (line.find(part) != std::string::npos) return true;
        }
        return false;
    }

    server::ServerConfig config_;
    std::mutex logMutex_;
    std::vector<std::string> log_;
    server::ReferenceServer server_{[this](const std::string& line) {
        std::lock_guard<std::mutex> lock(logMutex_);
        log_.push_back(line);
    }};
    std::filesystem::path services_;
    tvbase_socket socket_ = 0;
    HostConnectInfo info_{};
};

TEST_F(ServerSignOn, PasswordCheckedByTheServerStoredPlainOrHashed) {
    const struct {
        const char* user;
        const char* password;
        const char* extraName;
    } cases[] = {{"bob", "demo-bob-2", "Accounting"}, {"alice", "demo-alice-1", "Operations"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        SignOnResult result{};
        EXPECT_EQ(signOn(c.user, c.password, 1, &result), 0);
        EXPECT_STREQ(result.userName, c.user);
        EXPECT_STREQ(result.extraName, c.extraName);
        EXPECT_EQ(result.extendedLayout, 1);
    }
}

TEST_F(ServerSignOn, WrongPasswordIsRefusedStoredPlainOrHashed) {
    for (const auto& [user, password] :
         {std::pair{"bob", "demo-bob-3"}, std::pair{"alice", "demo-alice-2"}}) {
        SCOPED_TRACE(user);
        SignOnResult result{};
        EXPECT_EQ(signOn(user, password, 1, &result), 3011);
    }
}

TEST_F(ServerSignOn, TheSessionServesTheSignedOnUserOnly) {
    SignOnResult result{};
    ASSERT_EQ(signOn("bob", "demo-bob-2", 1, &result), 0);
    int16_t level = info_.protocolLevel;
    for (const char* other : {"alice", "nobody-at-all"}) {
        SCOPED_TRACE(other);
        EnvironmentRecord env{};
        int32_t code = 0;
        EXPECT_EQ(tvbase_EnvServer(socket_, other, 206, &code, &env), 0);
        EXPECT_EQ(code, 3020);
    }
    EnvironmentRecord env{};
    int32_t code = 0;
    EXPECT_EQ(tvbase_EnvServer(socket_, "bob", 206, &code, &env), 1) << code;
    // A list asked for with no user name carries an empty one: served as bob's.
    int16_t count = 0;
    EXPECT_EQ(tvbase_GetVBHostDefCount(socket_, nullptr, 206, &code, &count), 1) << code;
    EXPECT_GT(count, 0);
    (void)level;
    EXPECT_TRUE(logged(R"(user="bob" named="nobody-at-all" command=CMD_ENVIRONMENT)"));
    EXPECT_TRUE(logged(R"(user="bob" command=CMD_ENVIRONMENT layout=extended status=0)"));
    for (const std::string& line : log()) {
        EXPECT_EQ(line.find(R"(user="nobody-at-all")"), std::string::npos) << line;
        EXPECT_EQ(line.find(R"(user="alice")"), std::string::npos) << line;
    }
}

TEST_F(ServerSignOn, FailuresSlowTheNextAttemptAndCloseTheConnectionAfterThree) {
    using Clock = std::chrono::steady_clock;
    std::vector<Clock::time_point> started;
    std::vector<Clock::time_point> answered;
    for (int attempt = 0; attempt < 3; ++attempt) {
        SignOnResult result{};
        started.push_back(Clock::now());
        EXPECT_EQ(signOn("alice", "guess", 1, &result), 3011);
        answered.push_back(Clock::now());
    }
    // 200 ms after the first failure, 400 after the second. The server counts
    // each delay from a failure, which lies inside an attempt, so the bounds are
    // taken from the first attempt's start: they can never be shorter.
    EXPECT_GE(answered[1] - started[0], std::chrono::milliseconds(200));
    EXPECT_GE(answered[2] - started[0], std::chrono::milliseconds(200 + 400));
    EXPECT_TRUE(
        logged("sign-on failure 1 on this connection, 1 for the name \"alice\"; "
               "the next attempt waits 200 ms"));
    EXPECT_TRUE(
        logged("sign-on failure 2 on this connection, 2 for the name \"alice\"; "
               "the next attempt waits 400 ms"));
    // The third failure closed the connection.
    SignOnResult result{};
    const int32_t code = signOn("alice", "demo-alice-1", 1, &result);
    EXPECT_GE(code, 1101);
    EXPECT_LE(code, 1134);
    EXPECT_TRUE(logged(R"(sign-on failure 3 on this connection, 3 for the name "alice"; closing)"));
}

TEST_F(ServerSignOn, AFailureForANameDelaysItsNextAttemptOnAnotherConnection) {
    SignOnResult result{};
    // Taken before the failing attempt: the server starts the name's delay only
    // once that request has arrived, so the interval seen here is never shorter.
    const auto failed = std::chrono::steady_clock::now();
    ASSERT_EQ(signOn("alice", "guess", 1, &result), 3011);
    int32_t code = 0;
    tvbase_socket second = 0;
    HostConnectInfo info{};
    ASSERT_EQ(tvbase_ConnectHost("127.0.0.1", "", &code, &second, &info), 1) << code;
    char area[TVBASE_PASSWORD_AREA_SIZE] = "demo-alice-1";
    int16_t level = info.protocolLevel;
    EXPECT_EQ(tvbase_AttestCheck(second, "", "alice", area, 1, &level, &code, &result), 1) << code;
    EXPECT_GE(std::chrono::steady_clock::now() - failed, std::chrono::milliseconds(200));
    tvbase_DestroyConnect(second, 0, &code);
}

TEST_F(ServerSignOn, AnUnknownNameCostsTheSameUnwrapAsAKnownOne) {
    for (const char* user : {"alice", "mallory", "a.very.long.user.name.for.tests", "zed"}) {
        SCOPED_TRACE(user);
        const unsigned long before = server::unwrapAttempts();
        SignOnResult result{};
        EXPECT_EQ(signOn(user, "guess", 1, &result), 3011);
        EXPECT_EQ(server::unwrapAttempts() - before, 1u);
        // A fresh connection each time, so the failures do not close it.
        int32_t code = 0;
        tvbase_DestroyConnect(socket_, 0, &code);
        ASSERT_EQ(tvbase_ConnectHost("127.0.0.1", "", &code, &socket_, &info_), 1) << code;
    }
}

TEST_F(ServerSignOn, IntegratedThroughTheTestPlugin) {
    SignOnResult result{};
    EXPECT_EQ(signOn("alice", nullptr, 0, &result), 0);
    EXPECT_STREQ(result.userName, "alice");
    EXPECT_STREQ(result.extraName, "Operations");
    EXPECT_EQ(result.signOnAttribute, 1);
}

TEST_F(ServerSignOn, IntegratedRefusedForAUserNotConfiguredForIt) {
    SignOnResult result{};
    // The plug-in returns the server's refusal status 13, reported as 13 - 2.
    EXPECT_EQ(signOn("bob", nullptr, 0, &result), server::TestPluginCompletion::kRefusedStatus - 2);
}

}  // namespace
}  // namespace tvbase
#endif
