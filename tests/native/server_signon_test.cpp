// The library's sign-on against the reference server: the password checked by
// the server's own unwrapping, and the integrated sign-on through the test
// plug-in, which loads from beside this program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#ifdef TVBASE_HAVE_SERVER_LIB
#include "config.h"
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

    server::ServerConfig config_;
    server::ReferenceServer server_{[](const std::string&) {}};
    std::filesystem::path services_;
    tvbase_socket socket_ = 0;
    HostConnectInfo info_{};
};

TEST_F(ServerSignOn, PasswordCheckedByTheServer) {
    SignOnResult result{};
    EXPECT_EQ(signOn("bob", "demo-bob-2", 1, &result), 0);
    EXPECT_STREQ(result.userName, "bob");
    EXPECT_STREQ(result.extraName, "Accounting");
    EXPECT_EQ(result.extendedLayout, 1);
}

TEST_F(ServerSignOn, WrongPasswordIsRefused) {
    SignOnResult result{};
    EXPECT_EQ(signOn("bob", "demo-bob-3", 1, &result), 3011);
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
