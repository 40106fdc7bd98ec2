// The command-line client, run as a program, against the reference server over
// loopback: whole sessions, refusals, old and legacy servers, list sizes at the
// page boundaries and the largest list.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#ifdef TVBASE_HAVE_SERVER_LIB
#include "config.h"
#include "reference_server.h"

namespace tvbase {
namespace {

namespace fs = std::filesystem;

// An exitCode of -1 means the command could not be started or did not exit normally. The output
// holds standard output and standard error in one string.
struct ClientRun {
    int exitCode;
    std::string output;
};

// Tests adjust config_ first, then call startServer(), then run the client through session() or
// run(). GoogleTest builds a new fixture for each test, so a change to config_ does not carry over
// into the next one.
class CliEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(std::string(TVBASE_CLI_PATH).empty())
            << "the command-line client is not built";
        config_ = server::loadConfigFile(TVBASE_SAMPLE_CONFIG);
        // The process id keeps test processes running side by side out of each other's files.
        dir_ = fs::temp_directory_path() / ("tvbase-cli-e2e-" + std::to_string(getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // This also runs after tests that never started the server or have already stopped it, so
        // stop() has to accept both.
        server_.stop();
        fs::remove_all(dir_);
    }

    // Settings in config_ must be final before this call. Port 0 lets the system pick a free port,
    // so the number is known only after start() and reaches the client through the services file.
    // A second start in the same test overwrites that file with the new port.
    void startServer() {
        std::string error;
        ASSERT_TRUE(server_.start(config_, "127.0.0.1", 0, &error)) << error;
        std::ofstream(dir_ / "services") << "ZOVIV " << server_.port() << "/tcp\n";
    }

    // Runs the client with the password on its standard input.
    ClientRun run(const std::string& arguments, const std::string& password) {
        // The temporary stream is closed at the end of this statement, so the password is on disk
        // before the shell opens the file.
        std::ofstream(dir_ / "password") << password << "\n";
        // The shell splits the arguments, so a value with a space needs its own quotes, as 'a b'
        // has in LocalHelpers. The two assignments in front apply to this one command. Standard
        // error is merged because popen reads only standard output.
        const std::string command = "TVBASE_SERVICES_FILE=" + (dir_ / "services").string() +
                                    " TVBASE_WRAPPING_KEY_PHRASE=" + config_.wrappingKeyPhrase +
                                    " " + TVBASE_CLI_PATH + " " + arguments + " < " +
                                    (dir_ / "password").string() + " 2>&1";
        ClientRun result{-1, {}};
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) return result;
        char chunk[4096];
        size_t got;
        // Reading to the end before pclose keeps a client with long output from blocking on a full
        // pipe.
        while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
            result.output.append(chunk, got);
        // pclose returns a wait status, not the exit code, so it has to be unpacked with the
        // macros.
        const int status = pclose(pipe);
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return result;
    }

    ClientRun session(const std::string& user, const std::string& password,
                      const std::string& extra = "") {
        return run("session --host 127.0.0.1 --user " + user + " --password-stdin " + extra,
                   password);
    }

    server::ServerConfig config_;
    // The empty callback discards whatever string the server hands it.
    server::ReferenceServer server_{[](const std::string&) {}};
    fs::path dir_;
};

TEST_F(CliEndToEnd, WholeSessionAgainstTheSampleServer) {
    startServer();
    const ClientRun r = session("alice", "demo-alice-1", "--multi-host batch-east --page 7");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    for (const char* expected :
         {"protocol level 206", "signed on as 'alice'", "values 100 200 300", "1. DEFAULT",
          "36 names", "15 records", "info byte", "started", "logged out", "closed"}) {
        EXPECT_NE(r.output.find(expected), std::string::npos) << expected << "\n" << r.output;
    }
}

TEST_F(CliEndToEnd, JsonOutputCarriesEveryList) {
    startServer();
    const ClientRun r = session("bob", "demo-bob-2", "--json");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // Standard error is part of the output, so a single diagnostic line beside the JSON would make
    // the parse fail.
    const nlohmann::json doc = nlohmann::json::parse(r.output);
    EXPECT_EQ(doc["signOn"]["userName"], "bob");
    EXPECT_EQ(doc["hostDefinitions"].size(), config_.hostDefinitions.size());
    EXPECT_EQ(doc["hostDefinitions"][0], "DEFAULT");
    EXPECT_EQ(doc["hostInformation"].size(), config_.hostInfo.size());
    EXPECT_EQ(doc["environment"]["number"], config_.environment.number);
}

TEST_F(CliEndToEnd, WrongPasswordAndUnknownUserAreRefused) {
    startServer();
    // Both refusals must look the same to the user. The second pair joins an unknown name to a
    // password that is valid for alice, so a check of the password alone would not pass.
    for (const auto& [user, password] :
         {std::pair<std::string, std::string>{"alice", "not-alices-password-7"},
          {"mallory", "demo-alice-1"}}) {
        const ClientRun r = session(user, password);
        EXPECT_EQ(r.exitCode, 67) << r.output;
        EXPECT_NE(r.output.find("result code 3011"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("Password:"), std::string::npos) << "asked without a terminal";
        EXPECT_EQ(r.output.find(password), std::string::npos) << "the password was printed";
    }
}

TEST_F(CliEndToEnd, OldServerAnsweringTheProbeWithStatusFive) {
    // The expected level 126 is not the configured 120. It comes with probe status 5: the legacy
    // test below sets the same two levels without that status and expects 120.
    config_.probeStatus = 5;
    config_.protocolLevel = 120;
    config_.signOnLevel = 120;
    startServer();
    const ClientRun r = session("alice", "demo-alice-1");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("protocol level 126"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("level 120, legacy layout"), std::string::npos) << r.output;
    // A name too long for an old server is refused at the connect step.
    const ClientRun longName = session("a.very.long.user.name.for.tests", "demo-long-4");
    EXPECT_EQ(longName.exitCode, 1);
    EXPECT_NE(longName.output.find("result code -18"), std::string::npos) << longName.output;
}

TEST_F(CliEndToEnd, LegacyServerUsesLegacyLayoutsThroughout) {
    config_.protocolLevel = 120;
    config_.signOnLevel = 120;
    startServer();
    const ClientRun r = session("operator", "demo-operator-3");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("protocol level 120"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("legacy layout"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("15 records"), std::string::npos) << r.output;
}

TEST_F(CliEndToEnd, ListSizesAtThePageBoundariesAndTheLargestList) {
    for (int size : {1, 32, 33, 32767}) {
        config_.hostDefinitions.clear();
        // Counting from 100000 gives every name the same length, from host100000 to host132766 in
        // the largest list.
        for (int i = 0; i < size; ++i)
            config_.hostDefinitions.push_back("host" + std::to_string(100000 + i));
        startServer();
        const ClientRun r = session("alice", "demo-alice-1", "--json --page 1000");
        // The output is cut so that a failure does not print thousands of names.
        ASSERT_EQ(r.exitCode, 0) << r.output.substr(0, 2000);
        const nlohmann::json doc = nlohmann::json::parse(r.output);
        // This must stop the test on a mismatch, because indexing a const JSON array past its end
        // is not checked.
        ASSERT_EQ(doc["hostDefinitions"].size(), static_cast<size_t>(size));
        EXPECT_EQ(doc["hostDefinitions"][0], "host100000");
        EXPECT_EQ(doc["hostDefinitions"][size - 1], "host" + std::to_string(100000 + size - 1));
        // The next round starts the same server object again with a new list, so it has to be
        // stopped first.
        server_.stop();
    }
}

TEST_F(CliEndToEnd, LocalHelpers) {
    const struct {
        const char* arguments;
        int exitCode;
        const char* output;
    } cases[] = {
        {"address check 192.168.0.1", 0, "IPv4"},
        {"address check fe80::1", 0, "IPv6"},
        {"address check 300.1.1.1", 3, "not an IPv4 or IPv6 address"},
        {"address to-array ::ffff:1.2.3.4", 0, "0 0 0 0 0 0 0 0 0 65535 1 2 3 4"},
        {"address to-text 0 0 0 0 65152 0 0 0 0 0 0 1 0 0", 0, "fe80::1"},
        {"check-input abc-_12", 0, "accepted, 7 bytes"},
        {"check-input 'a b'", 3, "rejected"},
        {"ip 127.0.0.1 --type 4", 0, "127.0.0.1"},
        {"--no-such-option", 2, ""},
        {"address to-text 1 2", 2, ""},
        {"session --page 0", 2, ""},
    };
    for (const auto& c : cases) {
        const ClientRun r = run(c.arguments, "");
        EXPECT_EQ(r.exitCode, c.exitCode) << c.arguments << "\n" << r.output;
        EXPECT_NE(r.output.find(c.output), std::string::npos) << c.arguments << "\n" << r.output;
    }
}

}  // namespace
}  // namespace tvbase
#endif
