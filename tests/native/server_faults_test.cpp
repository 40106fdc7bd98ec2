// Fault injection for testers, end to end: each sample in
// tools/server/fault-samples/ loaded as shipped, the library driven against it,
// the result code the sample promises.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#ifdef TVBASE_HAVE_SERVER_LIB
#include "config.h"
#include "reference_server.h"
#include "support/profile_file.h"
#include "tvbase.h"

namespace tvbase {
namespace {

namespace fs = std::filesystem;

fs::path samples() {
    return fs::path(TVBASE_SAMPLE_CONFIG).parent_path() / "fault-samples";
}

int32_t environment(tvbase_socket socket, int16_t level) {
    EnvironmentRecord env{};
    int32_t code = 0;
    return tvbase_EnvServer(socket, "alice", level, &code, &env) == 1 ? 0 : code;
}

int32_t hostDefinitions(tvbase_socket socket, int16_t level) {
    int16_t count = 0;
    int32_t code = 0;
    return tvbase_GetVBHostDefCount(socket, "alice", level, &code, &count) == 1 ? 0 : code;
}

TEST(ServerFaults, EachSampleDrivesTheClientIntoItsResultCode) {
    const struct {
        const char* sample;
        std::function<int32_t(tvbase_socket, int16_t)> call;
        int calls;  // the last one fails
        int32_t code;
        int32_t orCode;        // a request sent after the close may meet a reset first
        int receiveTimeoutMs;  // on the connection, as a caller bounds a call
    } cases[] = {
        {"status-override.json", environment, 1, 3010, 3010, 0},
        {"answer-delay.json", environment, 1, 1105, 1105, 300},
        {"close-after-answers.json", environment, 2, 1125, 1122, 0},
        {"length-below-head.json", environment, 1, -31, -31, 0},
        {"body-over-limit.json", environment, 1, -32, -32, 0},
        {"endless-list.json", hostDefinitions, 1, -34, -34, 0},
        {"cut-head.json", environment, 1, 1125, 1125, 0},
    };
    // Removed with its directory also when an assertion below ends the test.
    const test::ScratchDirectory scratch;
    const std::string services = scratch.file("services");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sample);
        server::ServerConfig config = server::loadConfigFile((samples() / c.sample).string());
        server::ReferenceServer server{[](const std::string&) {}};
        std::string error;
        ASSERT_TRUE(server.start(config, "127.0.0.1", 0, &error)) << error;
        std::ofstream(services) << "ZOVIV " << server.port() << "/tcp\n";
        setenv("TVBASE_SERVICES_FILE", services.c_str(), 1);
        int32_t code = 0;
        tvbase_socket socket = 0;
        HostConnectInfo info{};
        ASSERT_EQ(tvbase_ConnectHost("127.0.0.1", "alice", &code, &socket, &info), 1) << code;
        if (c.receiveTimeoutMs > 0) {
            timeval limit{0, c.receiveTimeoutMs * 1000};
            setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        }
        for (int i = 1; i < c.calls; ++i) EXPECT_EQ(c.call(socket, info.protocolLevel), 0);
        const int32_t got = c.call(socket, info.protocolLevel);
        EXPECT_TRUE(got == c.code || got == c.orCode) << got;
        tvbase_DestroyConnect(socket, 0, &code);
        server.stop();
    }
    unsetenv("TVBASE_SERVICES_FILE");
}

}  // namespace
}  // namespace tvbase
#endif
