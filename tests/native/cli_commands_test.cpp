// The command-line client's commands, run as programs against the reference
// server (and, where a server must misbehave, the scripted test peer): how the
// server is named, time-outs, one operation per command, where failures go,
// versions, the trace and the man pages.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#ifdef TVBASE_HAVE_SERVER_LIB
#include "config.h"
#include "reference_server.h"
#include "support/test_peer.h"
#include "support/wire_bytes.h"

namespace tvbase {
namespace {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::string>;

// exitCode is -1 when the shell itself did not exit normally. A client stopped by the outer
// timeout shows up as 124, which is what the timeout program returns, and no test in this file
// expects that code.
struct ProgramRun {
    int exitCode;
    std::string out;
    std::string err;
};

// Gives an empty string for an empty file and also for one that cannot be opened. A stream
// inserted from an unopened buffer adds no characters, so a missing output file reads as no
// output.
std::string readWhole(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A loopback port with a listener that takes connections into its backlog and
// never reads or answers.
class SilentListener {
  public:
    // Port 0 in the zeroed address asks the kernel for a free port, and getsockname then reads
    // back which one it chose. The kernel completes the handshake for connections waiting in the
    // backlog, so a client's connect succeeds although nothing here calls accept.
    SilentListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The steps run in this order and stop at the first that fails, which leaves port_ at 0. A
        // test can therefore tell a listener that did not come up from one that did by comparing
        // port() with 0.
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
            ::listen(fd_, 4) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port_ = ntohs(address.sin_port);
        }
    }
    ~SilentListener() {
        if (fd_ >= 0) ::close(fd_);
    }
    uint16_t port() const { return port_; }

  private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// Each test gets a fresh configuration and its own scratch directory. Tests that need a server
// call startServers and then run the client through client, alice, runProgram or spawnClient,
// which all redirect into files under dir_. Since there is one file each for input, output and
// errors, a run overwrites what the one before it left, and runProgram copies the text into its
// result before returning.
class CliCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(std::string(TVBASE_CLI_PATH).empty())
            << "the command-line client is not built";
        config_ = server::loadConfigFile(TVBASE_SAMPLE_CONFIG);
        // The process id and the test's name keep test programs running side by side apart. What
        // an earlier process with the same id may have left is removed before the directories are
        // made.
        dir_ = fs::temp_directory_path() /
               ("tvbase-cli-commands-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        // The directory has to exist before the first client run, because client() calls
        // fs::is_empty on it and that throws for a path that is not there.
        fs::create_directories(dir_ / "tmp");
        fs::create_directories(dir_ / "profile");
    }
    void TearDown() override {
        server_.stop();
        server6_.stop();
        fs::remove_all(dir_);
    }

    // Starts one server on IPv4 and one on IPv6, both on ports the system picks. The tests that
    // change config_ do so before calling this, and port_, port6_ and at() hold nothing useful
    // until it has run.
    void startServers() {
        std::string error;
        ASSERT_TRUE(server_.start(config_, "127.0.0.1", 0, &error)) << error;
        ASSERT_TRUE(server6_.start(config_, "::1", 0, &error)) << error;
        port_ = std::to_string(server_.port());
        port6_ = std::to_string(server6_.port());
    }

    // Runs a program with a clean set of the client's variables (plus env), input
    // on its standard input, and TMPDIR pointing at a directory of the test's.
    ProgramRun runProgram(const std::string& program, const std::string& arguments, const Env& env,
                          const std::string& input) {
        // The temporary stream is destroyed at the end of the statement, so the input is flushed
        // and closed before the shell opens the file for reading.
        std::ofstream(dir_ / "in") << input;
        // env applies its -u options before its assignments, so a variable removed here can still
        // be set again by an entry of env further along the same command. Without the removals, a
        // developer's own TVBASE_HOST or TVBASE_USER would change what the tests see.
        std::string command =
            "env -u TVBASE_HOST -u TVBASE_PORT -u TVBASE_USER "
            "-u TVBASE_SERVICES_FILE -u TVBASE_WRAPPING_KEY_PHRASE "
            "TVBASE_PROFILE_DIR=" +
            (dir_ / "profile").string() + " TMPDIR=" + (dir_ / "tmp").string();
        // Values are put in single quotes so the shell hands them over unchanged, which means a
        // value must not hold a single quote itself. The arguments are not quoted: the shell
        // splits them into words, and a test can write '' or 'a b' inside them.
        for (const auto& [name, value] : env) command += " " + name + "='" + value + "'";
        // The outer bound only keeps a broken client from holding the suite up.
        command += " timeout 60 " + program + " " + arguments + " < " + (dir_ / "in").string() +
                   " > " + (dir_ / "out").string() + " 2> " + (dir_ / "err").string();
        // system() waits for the shell and does not reveal the child's pid, so this path suits
        // runs that end by themselves. The tests that send signals use spawnClient instead.
        const int status = std::system(command.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readWhole(dir_ / "out"),
                readWhole(dir_ / "err")};
    }

    // The same client as a child process of the test's own, for signals: its pid.
    pid_t spawnClient(const std::string& arguments, const Env& env = {}) {
        // exec replaces the shell with env, and env in turn replaces itself with the client, so
        // the pid returned by posix_spawn is the client's own. With a shell left in between, a
        // signal would reach the shell and the wait status would describe the shell.
        std::string command =
            "exec env -u TVBASE_HOST -u TVBASE_PORT -u TVBASE_USER -u TVBASE_SERVICES_FILE "
            "TVBASE_WRAPPING_KEY_PHRASE=" +
            config_.wrappingKeyPhrase + " TMPDIR=" + (dir_ / "tmp").string();
        // Appended piece by piece: gcc 12 at -O3 warns (-Wrestrict, falsely) on a
        // literal added in front of a temporary string.
        for (const auto& [name, value] : env)
            command.append(" ").append(name).append("='").append(value).append("'");
        command.append(" ").append(TVBASE_CLI_PATH).append(" ").append(arguments);
        command.append(" < /dev/null > ").append((dir_ / "out").string());
        command.append(" 2> ").append((dir_ / "err").string());
        const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
        pid_t pid = -1;
        // posix_spawn returns an error number directly and 0 for success. The cast is needed
        // because its signature takes pointers to non-const characters.
        if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
            return -1;
        // The child is still running at this point. The caller must collect it with waitpid, or it
        // stays behind as a zombie.
        return pid;
    }

    // The client with the key phrase set, as a configured machine has it.
    ProgramRun client(const std::string& arguments, Env env = {}, const std::string& input = "") {
        // emplace does nothing when the key is present, so a test that passes its own
        // TVBASE_WRAPPING_KEY_PHRASE keeps it. A test that needs the phrase to be absent has to
        // call runProgram directly.
        env.emplace("TVBASE_WRAPPING_KEY_PHRASE", config_.wrappingKeyPhrase);
        ProgramRun r = runProgram(TVBASE_CLI_PATH, arguments, env, input);
        // Checked after each run made through this helper, failed and refused runs included, so a
        // new error path in the client that forgets its scratch files shows up in whichever test
        // takes it.
        EXPECT_TRUE(fs::is_empty(dir_ / "tmp"))
            << arguments << ": the client left its temporary files behind";
        return r;
    }

    // The options are added behind the arguments, so the command comes first on the line. The
    // password goes in on standard input with its line end and does not appear among the
    // arguments.
    ProgramRun alice(const std::string& arguments, Env env = {}) {
        return client(arguments + " --user alice --password-stdin", std::move(env),
                      "demo-alice-1\n");
    }

    std::string at() const { return "--host 127.0.0.1:" + port_; }

    server::ServerConfig config_;
    // Atomic because the servers run inside the test process: while the test's own thread is
    // blocked in system(), another thread has to answer the client and call the lambdas below.
    // Declared ahead of the servers, so it is constructed before them and destroyed after them.
    std::atomic<int> requests_{0};
    server::ReferenceServer server_{[this](const std::string&) { ++requests_; }};
    server::ReferenceServer server6_{[this](const std::string&) { ++requests_; }};
    std::string port_, port6_;
    fs::path dir_;
};

TEST_F(CliCommands, EveryWayOfNamingTheServer) {
    startServers();
    // One line in the form of a services file. It serves the last case of the table, which names a
    // host but gives no port by option or variable.
    std::ofstream(dir_ / "services") << "ZOVIV " << port_ << "/tcp\n";
    const struct {
        std::string arguments;
        Env env;
        std::string source;  // what a failure would name as the port's origin
    } cases[] = {
        {"--host 127.0.0.1 --port " + port_, {}, "--port"},
        {"--host 127.0.0.1:" + port_, {}, "--host"},
        {"--host [::1]:" + port6_, {}, "--host"},
        {"--host ::1 --port " + port6_, {}, "--port"},
        {"--host [::1] --port " + port6_, {}, "--port"},
        {"--host 127.0.0.1:" + port_ + " --port " + port_, {}, "--port"},
        {"", {{"TVBASE_HOST", "127.0.0.1:" + port_}}, "$TVBASE_HOST"},
        {"", {{"TVBASE_HOST", "::1"}, {"TVBASE_PORT", port6_}}, "$TVBASE_PORT"},
        {"--host 127.0.0.1 --port " + port_, {{"TVBASE_PORT", "1"}}, "--port"},
        {"--port " + port_, {{"TVBASE_HOST", "127.0.0.1"}}, "--port"},
        {"--host 127.0.0.1",
         {{"TVBASE_SERVICES_FILE", (dir_ / "services").string()}},
         "the ZOVIV service in $TVBASE_SERVICES_FILE"},
    };
    // With the servers up, each case must reach one of them. The case with TVBASE_PORT set to 1
    // succeeds only if --port wins over the variable, and the case that gives the same port twice
    // shows that two equal values are no conflict.
    for (const auto& c : cases) {
        const ProgramRun r = client("probe --json " + c.arguments, c.env);
        ASSERT_EQ(r.exitCode, 0) << c.arguments << "\n" << r.out << r.err;
        const nlohmann::json doc = nlohmann::json::parse(r.out);
        EXPECT_EQ(doc["connection"]["protocolLevel"], 206) << c.arguments;
    }
    // The same way of naming it, with the server gone, says where the port came from.
    server_.stop();
    // Both servers must be down for the second pass. The ports are now closed, so each case fails
    // with 1106 at the connect step, and the message has to name the option, variable or file that
    // supplied the port.
    server6_.stop();
    for (const auto& c : cases) {
        const ProgramRun r = client("probe " + c.arguments, c.env);
        EXPECT_EQ(r.exitCode, 7) << c.arguments << "\n" << r.out << r.err;
        EXPECT_TRUE(contains(r.err, "(from " + c.source + ")")) << c.arguments << "\n" << r.err;
        EXPECT_TRUE(contains(r.err, "connect failed: result code 1106")) << r.err;
        EXPECT_FALSE(contains(r.out, "1106")) << "a failure on standard output: " << r.out;
    }
}

TEST_F(CliCommands, UserFromTheEnvironmentAndTheOptionBeforeIt) {
    startServers();
    for (const auto& [arguments, expected] :
         {std::pair<std::string, std::string>{"", "alice"}, {"--user alice", "alice"}}) {
        // In the second round the variable says bob while the option says alice. The password
        // belongs to alice, so the round passes only if the option is preferred.
        const ProgramRun r =
            client("signon --json --password-stdin " + at() + " " + arguments,
                   {{"TVBASE_USER", arguments.empty() ? "alice" : "bob"}}, "demo-alice-1\n");
        ASSERT_EQ(r.exitCode, 0) << arguments << "\n" << r.out << r.err;
        EXPECT_EQ(nlohmann::json::parse(r.out)["signOn"]["userName"], expected);
    }
}

TEST_F(CliCommands, BadServerNamesAndValuesAreRefusedBeforeConnecting) {
    const struct {
        std::string arguments;
        Env env;
        std::string message;
    } cases[] = {
        {"probe --port 0", {}, "1 to 65535"},
        {"probe --port 65536", {}, "1 to 65535"},
        {"probe --port 12ab", {}, "1 to 65535"},
        {"probe --host 127.0.0.1:", {}, "1 to 65535"},
        {"probe --host 127.0.0.1:99999", {}, "1 to 65535"},
        {"probe --host [::1", {}, "does not close"},
        {"probe --host [::1]9367", {}, "only ':PORT'"},
        {"probe --host []:9367", {}, "no host"},
        {"probe --host 127.0.0.1:9367 --port 9368", {}, "gives port 9367 and --port 9368"},
        {"probe", {{"TVBASE_PORT", "port"}}, "$TVBASE_PORT"},
        {"probe",
         {{"TVBASE_HOST", "h:9367"}, {"TVBASE_PORT", "9368"}},
         "$TVBASE_HOST gives port 9367 and $TVBASE_PORT 9368"},
        {"probe", {{"TVBASE_HOST", "[::1"}}, "$TVBASE_HOST"},
        {"probe --timeout -1", {}, "--timeout"},
        {"ip --type 7", {}, "7 not in"},
        {"address to-text 300 0 0 1 0 0 0 0 0 0 0 0 0 0", {}, "0 to 255"},
        {"address to-text 0 0 0 0 65536 0 0 0 0 0 0 0 0 0", {}, "0 to 65535"},
        {"address to-text 0 0 0 0 0 0 0 0 0 65535 256 0 0 1", {}, "0 to 255"},
        {"nosuch", {}, "unknown command 'nosuch'"},
        {"address nosuch 1.2.3.4", {}, "unknown command 'address nosuch'"},
        {"session --page 0", {}, "--page"},
    };
    // No server is started in this test. Exit code 2 together with the expected wording shows that
    // the command line itself was refused; an attempt to connect would end in one of the
    // connection codes, such as 6 or 7.
    for (const auto& c : cases) {
        const ProgramRun r = client(c.arguments, c.env);
        EXPECT_EQ(r.exitCode, 2) << c.arguments << "\n" << r.out << r.err;
        EXPECT_TRUE(contains(r.err, c.message)) << c.arguments << "\n" << r.err;
        EXPECT_EQ(r.out, "") << c.arguments;
        // rfind with position 0 can match only at the very start of the text, so this tests for a
        // prefix. An empty error output gives npos and fails too.
        EXPECT_EQ(r.err.rfind("tvbase: ", 0), 0u) << c.arguments << "\n" << r.err;
    }
}

TEST_F(CliCommands, AMissingKeyPhraseIsReportedBeforeAnythingIsSent) {
    startServers();
    // Run through runProgram because client() would add the phrase that this test needs to be
    // missing.
    const ProgramRun r = runProgram(TVBASE_CLI_PATH, "env --password-stdin --user alice " + at(),
                                    {}, "demo-alice-1\n");
    EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
    EXPECT_TRUE(contains(r.err, "no wrapping key phrase")) << r.err;
    EXPECT_FALSE(contains(r.err, "3011")) << r.err;
    // Has to be checked before the integrated run below, which is allowed to contact the server
    // and so may raise the counter.
    EXPECT_EQ(requests_.load(), 0) << "the client spoke to the server";
    // An integrated sign-on needs no phrase and goes ahead (and fails at the plug-in).
    const ProgramRun integrated = runProgram(TVBASE_CLI_PATH, "env --integrated " + at(), {}, "");
    EXPECT_FALSE(contains(integrated.err, "no wrapping key phrase")) << integrated.err;
}

TEST_F(CliCommands, OneOperationPerCommand) {
    startServers();
    const struct {
        std::string command;
        std::vector<std::string> keys;  // the document's keys, in order
    } cases[] = {
        {"probe", {"connection"}},
        {"signon", {"connection", "signOn", "loggedOut"}},
        {"logout", {"connection", "signOn", "loggedOut"}},
        {"env", {"connection", "signOn", "environment", "loggedOut"}},
        {"hostdefs --page 5", {"connection", "signOn", "hostDefinitions", "loggedOut"}},
        {"hostinfo", {"connection", "signOn", "hostInformation", "loggedOut"}},
        {"hostinfo --group logistics-jp", {"connection", "signOn", "hostInformation", "loggedOut"}},
        {"web", {"connection", "signOn", "webServer", "loggedOut"}},
        {"multi-host", {"connection", "signOn", "multiHostStarted", "loggedOut"}},
        {"multi-host batch-east", {"connection", "signOn", "multiHostStarted", "loggedOut"}},
        {"session --multi-host batch-east",
         {"connection", "signOn", "environment", "hostDefinitions", "hostInformation", "webServer",
          "multiHostStarted", "loggedOut"}},
    };
    size_t allHosts = 0;  // how many hosts "hostinfo" printed, before the group's case
    for (const auto& c : cases) {
        const bool probe = c.command == "probe";
        const ProgramRun r =
            probe ? client(c.command + " --json " + at()) : alice(c.command + " --json " + at());
        ASSERT_EQ(r.exitCode, 0) << c.command << "\n" << r.out << r.err;
        const nlohmann::ordered_json doc = nlohmann::ordered_json::parse(r.out);
        std::vector<std::string> keys;
        for (const auto& item : doc.items()) keys.push_back(item.key());
        EXPECT_EQ(keys, c.keys) << c.command;
        if (doc.contains("hostDefinitions")) {
            EXPECT_EQ(doc["hostDefinitions"].size(), 36u);
        }
        if (doc.contains("environment")) {
            EXPECT_EQ(doc["environment"]["number"], config_.environment.number);
        }
        if (doc.contains("webServer")) {
            EXPECT_EQ(doc["webServer"]["infoNumber"], 8443);
        }
        if (doc.contains("hostInformation")) {
            const bool grouped = contains(c.command, "--group");
            std::vector<std::string> hosts, expected;
            for (const auto& host : doc["hostInformation"]) hosts.push_back(host["text1"]);
            for (const auto& record : config_.hostInfo)
                if (!grouped || record.group == "logistics-jp") expected.push_back(record.text1);
            EXPECT_EQ(hosts, expected) << c.command;
            // The group's list is shorter than the whole list the client printed.
            if (grouped) {
                EXPECT_LT(hosts.size(), allHosts) << c.command;
            } else {
                allHosts = hosts.size();
            }
        }
    }
    // The table form names the group it was asked for.
    const ProgramRun text = alice("hostinfo --group billing-west " + at());
    EXPECT_EQ(text.exitCode, 0) << text.err;
    EXPECT_TRUE(contains(text.out, "> host information of group billing-west")) << text.out;
    // A wrong password, as signon reports it.
    const ProgramRun refused =
        client("signon --user alice --password-stdin " + at(), {}, "wrong-7\n");
    EXPECT_EQ(refused.exitCode, 67);
    EXPECT_TRUE(contains(refused.err, "sign-on failed: result code 3011")) << refused.err;
    EXPECT_TRUE(contains(refused.err, "host 127.0.0.1, port " + port_ + " (from --host)"));
    EXPECT_FALSE(contains(refused.out + refused.err, "wrong-7"));
}

// The host information as CSV: RFC 4180 quoting and line ends, a header row,
// the names as they stand in UTF-8 (bytes that are not UTF-8 as U+FFFD), and
// nothing but the table on standard output.
TEST_F(CliCommands, HostInformationAsCsv) {
    auto host = [](std::string text1, std::string text2, std::string text3, uint8_t stateBits,
                   std::string group) {
        server::HostInfoConfig h;
        h.text1 = std::move(text1);
        h.text2 = std::move(text2);
        h.text3 = std::move(text3);
        h.value1 = 7;
        h.value2 = 4294967295u;
        h.ipv4 = {10, 0, 0, 1};
        h.stateBits = stateBits;
        h.values = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        h.group = std::move(group);
        return h;
    };
    config_.hostInfo = {
        host("plain-01", "a, b", "say \"hi\"", 0, "g1"),
        host("=SUM(A1)", " leading space", "crlf\r\nend", 5, "g1"),
        host("\xE6\x9D\xB1\xE4\xBA\xAC-app01", "line one\nline two", "cr\rend", 4, "g2"),
        // A lead byte that starts nothing, a sequence cut short, an overlong
        // form, a surrogate.
        host("bad\xFF-\xE6\x9Dx-\xC0\xAF-\xED\xA0\x80", "\"", ",", 0, ""),
    };
    config_.hostInfo[0].ipv6 = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x15};
    config_.hostInfo[0].block1[15] = 0xAB;
    startServers();
    const std::string header =
        "text1,value1,text2,text3,ipv4,ipv6,value2,values[0],values[1],values[2],values[3],"
        "values[4],values[5],values[6],values[7],values[8],values[9],state,block1,block2,block3"
        "\r\n";
    const std::string zeros(32, '0');
    auto row = [&](const std::string& texts, const std::string& ipv6, const std::string& state,
                   const std::string& block1) {
        const std::size_t comma = texts.find(',');
        return texts.substr(0, comma) + ",7" + texts.substr(comma) + ",10.0.0.1," + ipv6 +
               ",4294967295,1,2,3,4,5,6,7,8,9,10," + state + "," + block1 + "," + zeros + "," +
               zeros + "\r\n";
    };
    const std::string rows[] = {
        row("plain-01,\"a, b\",\"say \"\"hi\"\"\"", "2001:db8::15", "0",
            std::string(30, '0') + "ab"),
        row("=SUM(A1), leading space,\"crlf\r\nend\"", "", "1", zeros),
        row("\xE6\x9D\xB1\xE4\xBA\xAC-app01,\"line one\nline two\",\"cr\rend\"", "", "2", zeros),
        row("bad\xEF\xBF\xBD-\xEF\xBF\xBDx-\xEF\xBF\xBD\xEF\xBF\xBD-"
            "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF"
            "\xBD,\"\"\"\",\",\"",
            "", "0", zeros),
    };
    const struct {
        std::string arguments;
        std::string expected;
    } cases[] = {
        {"hostinfo --csv", header + rows[0] + rows[1] + rows[2] + rows[3]},
        {"hostinfo --csv --group g1 --page 1", header + rows[0] + rows[1]},
        {"hostinfo --group nobody --csv", header},
    };
    for (const auto& c : cases) {
        const ProgramRun r = alice(c.arguments + " " + at());
        EXPECT_EQ(r.exitCode, 0) << c.arguments << "\n" << r.err;
        EXPECT_EQ(r.out, c.expected) << c.arguments;
        EXPECT_EQ(r.err, "") << c.arguments;
    }
    // JSON, from the same names, replaces what is not UTF-8 in the same way.
    const ProgramRun json = alice("hostinfo --json " + at());
    ASSERT_EQ(json.exitCode, 0) << json.err;
    EXPECT_EQ(nlohmann::json::parse(json.out)["hostInformation"][3]["text1"],
              "bad\xEF\xBF\xBD-\xEF\xBF\xBDx-\xEF\xBF\xBD\xEF\xBF\xBD-"
              "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    // Two formats at once are a usage error; a failure leaves standard output empty.
    const ProgramRun both = alice("hostinfo --csv --json " + at());
    EXPECT_EQ(both.exitCode, 2);
    EXPECT_TRUE(contains(both.err, "--csv and --json")) << both.err;
    const ProgramRun refused =
        client("hostinfo --csv --user alice --password-stdin " + at(), {}, "wrong-7\n");
    EXPECT_EQ(refused.exitCode, 67) << refused.err;
    EXPECT_EQ(refused.out, "");
}

// The password on standard input is its first line without the line's end, as a
// file written on Windows (CR LF) or a pipe without a last newline gives it; what
// else the line holds, a trailing space too, is the password's.
TEST_F(CliCommands, APasswordFromStandardInputLosesOnlyItsLineEnd) {
    startServers();
    const struct {
        std::string input;
        int exitCode;
    } cases[] = {
        {"demo-alice-1\n", 0},
        {"demo-alice-1\r\n", 0},
        {"demo-alice-1", 0},
        {"demo-alice-1\r", 0},
        {"demo-alice-1\nsecond line\n", 0},
        {"demo-alice-1 \n", 67},  // last: a refusal may slow the server's next sign-on
    };
    for (const auto& c : cases) {
        const ProgramRun r = client("signon --user alice --password-stdin " + at(), {}, c.input);
        EXPECT_EQ(r.exitCode, c.exitCode) << testing::PrintToString(c.input) << "\n" << r.err;
    }
}

TEST_F(CliCommands, LocalHelpersSpeakJsonAndSayNoOnStandardError) {
    std::ofstream(dir_ / "registry.reg")
        << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor\\Tarvolen\\CurrentVersion]\n"
           "\"JM Type\"=dword:00000004\n";
    const Env registry{{"TVBASE_REGISTRY_FILE", (dir_ / "registry.reg").string()}};
    const Env noRegistry{{"TVBASE_REGISTRY_FILE", (dir_ / "none.reg").string()}};
    const struct {
        std::string arguments;
        Env env;
        int exitCode;
        std::string json;     // the document, compact, or how it starts; empty: none
        std::string message;  // on standard error
    } cases[] = {
        {"address check 192.168.0.1 --json",
         {},
         0,
         R"({"text":"192.168.0.1","valid":true,"kind":"IPv4"})",
         ""},
        {"address check 300.1.1.1 --json",
         {},
         3,
         R"({"text":"300.1.1.1","valid":false})",
         "not an IPv4 or IPv6 address"},
        {"address to-array 10.0.0.1 --json",
         {},
         0,
         R"({"text":"10.0.0.1","valid":true,"kind":"IPv4","ipv4Octet":[10,0,0,1],)"
         R"("ipv6Value":[0,0,0,0,0,0,0,0,0,0]})",
         ""},
        {"address to-text 0 0 0 0 0 0 0 0 0 65535 1 2 3 4 --json",
         {},
         0,
         R"({"text":"::ffff:1.2.3.4"})",
         ""},
        {"ip 127.0.0.1 --type 4 --json",
         {},
         0,
         R"({"host":"127.0.0.1","type":4,"address":"127.0.0.1"})",
         ""},
        {"ip 127.0.0.1 --type 6 --json",
         {},
         3,
         R"({"host":"127.0.0.1","type":6,"address":null})",
         "no address of type 6"},
        {"edition --json", registry, 0, R"({"edition":3})", ""},
        // It says what it read, and blames no server: none was asked.
        {"edition --json", noRegistry, 1,
         R"({"error":{"code":-1,"meaning":"the client edition cannot be read","read":)",
         "cannot be read: the value \"JM Type\" of "
         "HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor\\Tarvolen\\CurrentVersion in the registry file " +
             (dir_ / "none.reg").string() + " (from $TVBASE_REGISTRY_FILE)"},
        {"address check 300.1.1.1", {}, 3, "", "not an IPv4 or IPv6 address"},
        // An argument that is no UTF-8 reads as U+FFFD in the document.
        {"address check \"$(printf '\\377')\" --json",
         {},
         3,
         "{\"text\":\"\xEF\xBF\xBD\",\"valid\":false}",
         "not an IPv4 or IPv6 address"},
        {"check-input 'a b'", {}, 3, "", "rejected"},
    };
    for (const auto& c : cases) {
        const ProgramRun r = client(c.arguments, c.env);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.arguments << "\n" << r.out << r.err;
        if (!c.json.empty()) {
            ASSERT_TRUE(nlohmann::json::accept(r.out)) << c.arguments << "\n" << r.out;
            EXPECT_EQ(nlohmann::ordered_json::parse(r.out).dump().rfind(c.json, 0), 0u)
                << c.arguments << "\n"
                << r.out;
        } else if (c.exitCode != 0) {
            EXPECT_EQ(r.out, "") << c.arguments << ": a failure on standard output";
        }
        if (!c.message.empty()) {
            EXPECT_TRUE(contains(r.err, c.message)) << c.arguments << r.err;
        }
    }
}

TEST_F(CliCommands, ALookupThatFindsNothingIsExplainedAndExitsThree) {
    // Names under .invalid are reserved and do not resolve, so the result does not depend on the
    // network. A lookup that finds nothing ends with 3 here, while probe, given the same name,
    // ends with 6 because there it is a failed connection.
    const ProgramRun r = client("ip no-such-host.invalid");
    EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(contains(r.err, "lookup of no-such-host.invalid failed")) << r.err;
    EXPECT_FALSE(contains(r.err, "Windows Sockets error")) << r.err;
    // With no resolver reachable the answer may be "try again" instead (11002).
    EXPECT_TRUE(contains(r.err, "no such name") || contains(r.err, "did not answer")) << r.err;
}

TEST_F(CliCommands, AListenerThatNeverAnswersTimesOutInTheConnectStep) {
    SilentListener silent;
    ASSERT_NE(silent.port(), 0);
    const std::string port = std::to_string(silent.port());
    for (const std::string format : {"", " --json"}) {
        // The TCP connection itself is made, since the listener's backlog takes it. What runs out
        // is the wait for an answer to the probe, and the client counts that exchange as part of
        // the connect step.
        const ProgramRun r = client("probe --timeout 1 --host 127.0.0.1:" + port + format);
        EXPECT_EQ(r.exitCode, 4) << r.out << r.err;
        EXPECT_TRUE(contains(r.err,
                             "timed out after 1 s in the connect step; host 127.0.0.1, "
                             "port " +
                                 port + " (from --host)"))
            << r.err;
        if (format.empty()) {
            EXPECT_TRUE(contains(r.out, "> connect to 127.0.0.1, port " + port)) << r.out;
        } else {
            EXPECT_EQ(nlohmann::json::parse(r.out)["error"]["timedOut"], true) << r.out;
        }
    }
}

// 1105 also means no address of the host could be tried: a connect step that
// ends so at once has failed, it has not outlived its limit.
TEST_F(CliCommands, AConnectStepThatFailsAtOnceWith1105IsAFailureNotATimeOut) {
    for (const std::string format : {"", " --json"}) {
        // Resolved, but link-local: nothing the library may try.
        const ProgramRun r = client("probe --timeout 30 --host [fe80::1]:9000" + format);
        EXPECT_EQ(r.exitCode, 7) << r.out << r.err;  // no connection, not 4
        // The limit of 30 s is far longer than an immediate failure takes, so wording about a
        // time-out would mean the client judged by the code 1105 alone and not by the time that
        // had passed.
        EXPECT_FALSE(contains(r.err, "timed out after")) << r.err;
        if (format.empty()) {
            EXPECT_TRUE(contains(r.err, "connect failed: result code 1105")) << r.err;
        } else {
            const nlohmann::json error = nlohmann::json::parse(r.out)["error"];
            EXPECT_EQ(error["code"], 1105) << r.out;
            // The key must be absent, not merely false. A consumer of the document can take its
            // presence as the sign of a time-out.
            EXPECT_FALSE(error.contains("timedOut")) << r.out;
        }
    }
}

TEST_F(CliCommands, AServerThatStopsAnsweringTimesOutInTheStepItStoppedIn) {
    using test::Layout;
    // The peer answers the probe in the legacy layout with level 206, the bytes 0 and 206. The
    // client therefore uses the extended layout for its sign-on, which the peer reads and then
    // leaves unanswered for six times the client's limit.
    test::TestPeer peer;
    peer.readRequest(Layout::legacy)
        .write(test::response(Layout::legacy, test::Bytes{0, 206, 0}))
        .readRequest(Layout::extended)
        .pause(std::chrono::milliseconds(6000));  // far beyond the client's 1 s
    peer.start();
    const std::string port = std::to_string(peer.port());
    const ProgramRun r = alice("env --timeout 1 --port " + port + " --host 127.0.0.1");
    EXPECT_EQ(r.exitCode, 4) << r.out << r.err;
    EXPECT_TRUE(contains(r.err, "timed out after 1 s in the sign-on step; host 127.0.0.1, port " +
                                    port + " (from --port)"))
        << r.err;
    // The line for a step is printed before its answer arrives, so the sign-on line is there
    // although the step timed out. The environment line must be missing, because that step was not
    // begun.
    EXPECT_TRUE(contains(r.out, "> password sign-on as alice")) << r.out;
    EXPECT_FALSE(contains(r.out, "> environment")) << r.out;
    EXPECT_TRUE(peer.finish()) << peer.failure();
}

TEST_F(CliCommands, TheDefaultHostReachesAServerOnTheLoopbackAndAnEmptyOneIsNotIt) {
    startServers();
    std::ofstream(dir_ / "services") << "ZOVIV " << port_ << "/tcp\n";
    // With the host and port options and variables all unset, the port can come only from this
    // file, and the host has to be the client's default.
    const Env services{{"TVBASE_SERVICES_FILE", (dir_ / "services").string()}};
    const ProgramRun r = client("probe --json", services);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out)["connection"]["protocolLevel"], 206);
    // The library's "local machine" skips the loopback addresses the server
    // listens on: not the default, and said so in the help.
    const ProgramRun empty = client("probe --host ''", services);
    EXPECT_NE(empty.exitCode, 0) << empty.out;
    const ProgramRun help = client("--help");
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(contains(help.out, "else localhost")) << help.out;
    EXPECT_TRUE(contains(help.out, "an empty HOST is not the same")) << help.out;
}

TEST_F(CliCommands, ConnectionOptionsBeforeOrAfterTheCommand) {
    startServers();
    for (const std::string& arguments :
         {"--host 127.0.0.1:" + port_ + " probe --json", "--json --timeout 5 probe " + at(),
          "--host 127.0.0.1 --port " + port_ + " --json probe --timeout 2.5",
          "-v --json probe " + at()}) {
        // Options are given before the command, after it, and split between the two sides, as with
        // --host ahead of probe and --timeout behind it. Each mix must reach the same server.
        const ProgramRun r = client(arguments);
        ASSERT_EQ(r.exitCode, 0) << arguments << "\n" << r.out << r.err;
        EXPECT_EQ(nlohmann::json::parse(r.out)["connection"]["protocolLevel"], 206) << arguments;
    }
    const ProgramRun signOn =
        client("--user alice " + at() + " signon --password-stdin --json", {}, "demo-alice-1\n");
    ASSERT_EQ(signOn.exitCode, 0) << signOn.out << signOn.err;
    EXPECT_EQ(nlohmann::json::parse(signOn.out)["signOn"]["userName"], "alice");
    // A connection option means nothing to a local helper: refused, not ignored.
    const ProgramRun local = client("--host 127.0.0.1 address check 1.2.3.4");
    EXPECT_EQ(local.exitCode, 2);
    EXPECT_TRUE(contains(local.err, "tvbase: --host applies to the server commands only"));
}

TEST_F(CliCommands, WithoutAUserTheOperatingSystemsNameIsSent) {
    startServers();
    // Looks up the effective user, the account the client is run under as well. An account without
    // a password entry gives null and stops the test here.
    const passwd* entry = getpwuid(geteuid());
    ASSERT_NE(entry, nullptr);
    const std::string name = entry->pw_name;
    const ProgramRun r = client("signon --password-stdin " + at(), {}, "whatever-9\n");
    // The name is announced before the server replies, so it can be checked whether or not the
    // server accepts the password.
    EXPECT_TRUE(contains(r.out, "> password sign-on as " + name + "\n")) << r.out << r.err;
    EXPECT_EQ(r.exitCode, name == "alice" ? 0 : 67) << r.err;
    EXPECT_TRUE(contains(client("--help").out, "else the operating system's user name"));
}

TEST_F(CliCommands, UsageErrorsArePrefixedAndWithJsonAlsoADocument) {
    for (const std::string arguments :
         {"probe --bogus", "probe --timeout 1,5", "nosuch", "session --page 0", "address"}) {
        for (const std::string json : {"", " --json"}) {
            const ProgramRun r = client(arguments + json);
            EXPECT_EQ(r.exitCode, 2) << arguments << json;
            EXPECT_EQ(r.err.rfind("tvbase: ", 0), 0u) << arguments << json << "\n" << r.err;
            if (json.empty()) {
                EXPECT_EQ(r.out, "") << arguments;
            } else {
                ASSERT_TRUE(nlohmann::json::accept(r.out)) << arguments << "\n" << r.out;
                const std::string usage = nlohmann::json::parse(r.out)["error"]["usage"];
                // The usage text in the document has to appear word for word in the error output,
                // so the readable form and the JSON form cannot drift apart. --json comes last on
                // the line and must still take effect when something ahead of it is wrong.
                EXPECT_TRUE(contains(r.err, usage)) << usage << "\n" << r.err;
            }
        }
    }
}

TEST_F(CliCommands, EachClassOfFailureHasItsExitCode) {
    // Set before the servers start. 12 is the number of the environment request, and a status
    // comes back as 3000 plus its value, so status 10 becomes result code 3010, which the client
    // turns into exit code 22.
    config_.faults.statusOverrides[12] = 10;  // the environment request is refused
    startServers();
    const struct {
        std::string arguments;
        std::string input;
        int exitCode;
        std::string message;
    } cases[] = {
        {"probe --host no-such-host.invalid", "", 6, "connect failed: result code 1123"},
        {"probe --host 127.0.0.1:1", "", 7, "connect failed: result code 1106"},
        {"signon --user alice --password-stdin " + at(), "wrong-7\n", 67,
         "sign-on failed: result code 3011"},
        {"env --user alice --password-stdin " + at(), "demo-alice-1\n", 22,
         "environment failed: result code 3010"},
    };
    for (const auto& c : cases) {
        const ProgramRun r = client(c.arguments, {}, c.input);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.arguments << "\n" << r.err;
        EXPECT_TRUE(contains(r.err, c.message)) << c.arguments << "\n" << r.err;
    }
    const std::string help = client("--help").out;
    // The spaces on both sides are part of the search. Without those behind the digit, the entry
    // for 6 would also be found in the line for 67.
    for (const char* line : {"  6   ", "  7   ", "  22  ", "  67  ", "  4   ", "  3   ", "  2   "})
        EXPECT_TRUE(contains(help, line)) << line << "\n" << help;
}

TEST_F(CliCommands, ADecimalTimeOutBoundsTheConnectStep) {
    SilentListener silent;
    const std::string port = std::to_string(silent.port());
    const auto started = std::chrono::steady_clock::now();
    const ProgramRun r = client("probe --timeout 0.5 --host 127.0.0.1:" + port);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(r.exitCode, 4) << r.err;
    EXPECT_TRUE(contains(r.err, "timed out after 0.5 s in the connect step")) << r.err;
    // Leaves 1.3 s beyond the limit for starting the shell and the client. The exact figure in the
    // message is what shows that 0.5 was not rounded to a whole second.
    EXPECT_LT(took, std::chrono::milliseconds(1800));
}

// A server that answers the probe and then sends its sign-on answer one byte at
// a time: each receive is quick, the step is not. The deadline is the step's.
TEST_F(CliCommands, AServerThatTricklesIsCutOffAtTheStepsDeadline) {
    using test::Layout;
    test::TestPeer peer;
    peer.readRequest(Layout::legacy)
        .write(test::response(Layout::legacy, test::Bytes{0, 206, 0}))
        .readRequest(Layout::extended);
    // A head announcing 256 bytes, the length of the head alone, so there is no body. Only its
    // first 12 bytes are sent.
    const test::Bytes answer = test::responseHead(Layout::extended, 256);
    // Twelve bytes at 250 ms apart last 3 s. No single gap comes near the limit of 1 s, so a limit
    // that started again with each receive would let the client run past the 2 s allowed below.
    for (size_t i = 0; i < 12; ++i)
        peer.write(test::Bytes{answer[i]}).pause(std::chrono::milliseconds(250));
    peer.start();
    const std::string port = std::to_string(peer.port());
    const auto started = std::chrono::steady_clock::now();
    const ProgramRun r = alice("env --timeout 1 --host 127.0.0.1:" + port);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(r.exitCode, 4) << r.out << r.err;
    EXPECT_TRUE(contains(r.err, "timed out after 1 s in the sign-on step")) << r.err;
    EXPECT_LT(took, std::chrono::milliseconds(2000)) << "the time-out bounded each receive only";
    // The result is not checked, unlike in the test where the peer falls silent: the client hangs
    // up after about 1 s, while the peer still has bytes of its script to write.
    peer.finish();
}

// A given port is connected to directly: the client writes no file for it and
// needs no handler of its own to take one along.
// One HTTP/1.1 request on a fresh loopback connection, and the whole answer
// (the console closes it after "Connection: close"); empty when none came.
std::string httpExchange(uint16_t port, const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
        char chunk[4096];
        ssize_t n;
        while ((n = ::recv(fd, chunk, sizeof chunk, 0)) > 0) answer.append(chunk, size_t(n));
    }
    ::close(fd);
    return answer;
}

// `tvbase demo --web`: the reference server and the console beside the
// program, the URL printed; a sign-on through the console reaches the demo's
// server; Ctrl+C ends both.
TEST_F(CliCommands, DemoWebServesTheConsoleInFrontOfTheServerUntilStopped) {
    const pid_t pid = spawnClient("demo --web");
    ASSERT_GT(pid, 0);
    const std::regex ready(R"(reference server on 127\.0\.0\.1:(\d+) .*\n)"
                           R"(tvbase demo: web console at http://127\.0\.0\.1:(\d+)/\n)");
    std::smatch found;
    std::string out;
    const auto started = std::chrono::steady_clock::now();
    while (!std::regex_search(out = readWhole(dir_ / "out"), found, ready) &&
           std::chrono::steady_clock::now() - started < std::chrono::seconds(30))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const bool up = !found.empty();
    const std::string serverPort = up ? found[1].str() : "";
    const uint16_t consolePort = up ? uint16_t(std::stoi(found[2].str())) : 0;
    if (up) {
        EXPECT_TRUE(contains(out, "sign on as alice, password demo-alice-1")) << out;
        const std::string page =
            httpExchange(consolePort, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(page.rfind("HTTP/1.1 200", 0), 0u) << page.substr(0, 200);
        const std::string body = R"({"host": "127.0.0.1", "port": )" + serverPort +
                                 R"(, "user": "alice", "password": "demo-alice-1"})";
        const std::string signedOn =
            httpExchange(consolePort,
                         "POST /api/session HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                         "X-Tvbase-Csrf: 1\r\nContent-Type: application/json\r\n"
                         "Content-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body);
        EXPECT_EQ(signedOn.rfind("HTTP/1.1 200", 0), 0u) << signedOn;
        EXPECT_TRUE(contains(signedOn, R"("user":"alice")")) << signedOn;
    }
    ASSERT_EQ(kill(pid, SIGINT), 0);
    int status = 0;
    pid_t ended = 0;
    const auto sent = std::chrono::steady_clock::now();
    while ((ended = waitpid(pid, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() - sent < std::chrono::seconds(30))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (ended == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    ASSERT_TRUE(up) << out << readWhole(dir_ / "err");
    EXPECT_NE(ended, 0) << "the demo did not end at SIGINT";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readWhole(dir_ / "err");
    // The console went with it.
    EXPECT_EQ(httpExchange(consolePort, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), "");
}

TEST_F(CliCommands, SignalsEndTheClientPromptlyAndLeaveNoScratchFiles) {
    SilentListener silent;
    const std::string port = std::to_string(silent.port());
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // Without the signal, the connect step would wait 30 s.
        const pid_t pid = spawnClient("probe --timeout 30 --host 127.0.0.1 --port " + port);
        ASSERT_GT(pid, 0);
        // Time for the client to reach its connect step.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto sent = std::chrono::steady_clock::now();
        ASSERT_EQ(kill(pid, signal), 0);
        int status = 0;
        pid_t ended = 0;
        while ((ended = waitpid(pid, &status, WNOHANG)) == 0 &&
               std::chrono::steady_clock::now() - sent < std::chrono::seconds(10))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const auto took = std::chrono::steady_clock::now() - sent;
        if (ended == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        EXPECT_LT(took, std::chrono::seconds(2)) << "signal " << signal;
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "signal " << signal;
        EXPECT_TRUE(fs::is_empty(dir_ / "tmp")) << "signal " << signal << " left scratch files";
    }
}

TEST_F(CliCommands, VersionOfBothPrograms) {
    const ProgramRun cli = runProgram(TVBASE_CLI_PATH, "--version", {}, "");
    EXPECT_EQ(cli.exitCode, 0);
    // The whole output is compared, so an extra line or a missing line end fails. The version
    // comes from the build, and both programs must report the same one.
    EXPECT_EQ(cli.out, std::string("tvbase ") + TVBASE_PROJECT_VERSION + "\n");
    const ProgramRun server = runProgram(TVBASE_SERVER_PATH, "--version", {}, "");
    EXPECT_EQ(server.exitCode, 0);
    EXPECT_EQ(server.out, std::string("tvbase-server ") + TVBASE_PROJECT_VERSION + "\n");
}

TEST_F(CliCommands, TraceShowsEveryHeadAndNoSecret) {
    const struct {
        int level;
        std::string layout;
    } servers[] = {{206, "extended"}, {120, "legacy"}};
    for (const auto& s : servers) {
        // Both levels are set before the servers of this round start. The first round expects
        // extended heads at level 206, the second legacy heads at level 120.
        config_.protocolLevel = s.level;
        config_.signOnLevel = s.level;
        startServers();
        const ProgramRun r = alice("session -v --multi-host batch-east " + at());
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        // probe, sign-on, environment, two lists, web, multi-host, log out
        const char* commands[] = {"CMD_SERVER_INFO (18) layout=legacy",
                                  "CMD_SIGNON_PASSWORD (2) layout=",
                                  "CMD_ENVIRONMENT (12) layout=",
                                  "CMD_HOST_DEFINITIONS (14) layout=",
                                  "CMD_HOST_INFO (11) layout=",
                                  "CMD_WEB_SERVER_INFO (17) layout=",
                                  "CMD_START_MULTI_HOST_NAMED (16) layout=",
                                  "CMD_LOGOUT (99) layout="};
        size_t from = 0;
        for (const std::string command : commands) {
            // An entry ending in '=' has its layout filled in here. At level 120, CMD_ENVIRONMENT
            // is expected with layout=legacy, but CMD_WEB_SERVER_INFO with layout=extended, as
            // that request uses it at either level. The probe's entry is already complete because
            // it is legacy in both rounds.
            const std::string expected =
                "trace: -> " + command +
                (command.back() == '='
                     ? (command.find("WEB") != std::string::npos ? std::string("extended")
                                                                 : s.layout)
                     : std::string());
            const size_t found = r.err.find(expected, from);
            ASSERT_NE(found, std::string::npos) << expected << "\n" << r.err;
            // The next search starts from this match, so the requests must appear in the order of
            // the list and not merely somewhere in the trace.
            from = found;
        }
        size_t requests = 0, answers = 0;
        for (size_t i = r.err.find("trace: "); i != std::string::npos;
             i = r.err.find("trace: ", i + 1)) {
            // Both markers are 10 characters long, including the space at the end. A comparison
            // that holds adds 1, so trace lines of another kind count as neither.
            requests += r.err.compare(i, 10, "trace: -> ") == 0;
            answers += r.err.compare(i, 10, "trace: <- ") == 0;
        }
        // Together with the ordered search above, exactly eight means that the client sent nothing
        // beyond the listed requests.
        EXPECT_EQ(requests, 8u) << r.err;
        EXPECT_GE(answers, requests) << r.err;  // lists take several answers
        EXPECT_TRUE(contains(r.err, "trace: <- status=0 layout=" + s.layout)) << r.err;
        EXPECT_FALSE(contains(r.out + r.err, "demo-alice-1")) << "the password was shown";
        // Stopped inside the loop because the next round calls startServers again on the same two
        // objects with the other level. TearDown stops them once more after the last round.
        server_.stop();
        server6_.stop();
    }
}

}  // namespace
}  // namespace tvbase
#endif
