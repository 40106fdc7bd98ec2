// tvbase-server run as a program: its log lines carry a timestamp and a level,
// each connection is logged when it opens and closes, and SIGHUP reloads the
// configuration (or keeps the running one when the file no longer loads).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/profile_file.h"
#include "support/wire_bytes.h"
#include "wrap/password_wrap.h"

namespace tvbase::test {
namespace {

class ServerProgram {
  public:
    ServerProgram(const std::string& config, const std::string& logPath) {
        int out[2];
        if (pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            FILE* log = std::fopen(logPath.c_str(), "w");
            if (log != nullptr) dup2(fileno(log), 2);
            close(out[0]);
            // The file's key phrase is the one under test, not one another
            // test of this process left in the environment.
            unsetenv("TVBASE_WRAPPING_KEY_PHRASE");
            execl(TVBASE_SERVER_PATH, TVBASE_SERVER_PATH, "--config", config.c_str(), "--port", "0",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        std::string line;
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
        close(out[0]);
        const size_t colon = line.rfind(':');
        if (colon != std::string::npos) port_ = uint16_t(std::stoi(line.substr(colon + 1)));
    }
    ~ServerProgram() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    uint16_t port() const { return port_; }
    pid_t pid() const { return pid_; }
    // The exit status after SIGTERM.
    int stop() {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t pid_ = -1;
    uint16_t port_ = 0;
};

// The level a probe on a fresh connection reports; -1 when none came.
int probeLevel(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    timeval limit{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int level = -1;
    const Bytes probe = request(Layout::legacy, 18, "probe", 206);
    // A good answer is a head of 256 bytes and the level in two bytes. A refusal is a head alone,
    // so MSG_WAITALL comes up short and the level stays -1.
    Bytes answer(258);
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
        send(fd, probe.data(), probe.size(), MSG_NOSIGNAL) == ssize_t(probe.size()) &&
        recv(fd, answer.data(), answer.size(), MSG_WAITALL) == ssize_t(answer.size())) {
        level = get16(answer, 256);
    }
    close(fd);
    return level;
}

// A blocking client of one connection, every wait bounded.
class WireClient {
  public:
    explicit WireClient(uint16_t port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
        timeval limit{5, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    ~WireClient() { close(fd_); }
    WireClient(const WireClient&) = delete;
    WireClient& operator=(const WireClient&) = delete;

    // Sends a request and reads its answer, every response of a list: the
    // status of the last and the bodies one after the other. Nothing when
    // the connection failed or an answer was cut.
    std::optional<std::pair<uint16_t, Bytes>> exchange(const Bytes& message) {
        if (!connected_ ||
            send(fd_, message.data(), message.size(), MSG_NOSIGNAL) != ssize_t(message.size()))
            return std::nullopt;
        Bytes bodies;
        for (;;) {
            Bytes head(256);
            if (!receive(head)) return std::nullopt;
            const ResponseView view = readResponseHead(head, Layout::extended);
            if (view.messageLength < 256) return std::nullopt;
            Bytes body(view.messageLength - 256u);
            if (!receive(body)) return std::nullopt;
            bodies.insert(bodies.end(), body.begin(), body.end());
            if (view.moreFollows != 1) return std::pair{view.status, bodies};
        }
    }

  private:
    bool receive(Bytes& into) {
        return into.empty() ||
               recv(fd_, into.data(), into.size(), MSG_WAITALL) == ssize_t(into.size());
    }
    int fd_;
    bool connected_ = false;
};

// A file that cannot be opened reads as empty text, so waitForLog simply keeps polling until the
// log exists.
std::string readFile(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Waits (bounded) until the log holds part.
bool waitForLog(const std::string& path, const std::string& part) {
    // 100 rounds of 50 ms give the server about five seconds.
    for (int i = 0; i < 100; ++i) {
        if (readFile(path).find(part) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

void writeConfig(const std::string& path, const std::string& json) {
    std::ofstream(path) << json;
    // Without this the mode would depend on the umask, and a file others can read or write brings
    // a warning or a refusal. The stream above is a temporary, so the text is already on disk
    // here.
    chmod(path.c_str(), 0600);
}

TEST(ServerProgram, LogsWithTimesAndLevelsAndReloadsOnHangUp) {
    ASSERT_NE(std::string(TVBASE_SERVER_PATH), "") << "the server is not built";
    const ScratchDirectory scratch;
    const std::string config = scratch.file("config.json");
    const std::string log = scratch.file("server.log");
    const std::string users = R"("users": [{"name": "alice", "password": "demo-alice-1"}])";
    writeConfig(config, R"({"protocolLevel": 206, )" + users + "}");
    ServerProgram server(config, log);
    ASSERT_NE(server.port(), 0);
    EXPECT_EQ(probeLevel(server.port()), 206);

    writeConfig(config, R"({"protocolLevel": 140, )" + users + "}");
    kill(server.pid(), SIGHUP);
    // The signal is handled at some later moment. A probe sent before this line appears could
    // still be answered with 206.
    ASSERT_TRUE(waitForLog(log, "SIGHUP: configuration reloaded"));
    EXPECT_EQ(probeLevel(server.port()), 140);

    // A file that no longer loads leaves the running configuration in place,
    // every problem of it logged.
    writeConfig(config, R"({"protocolLevel": 140, "protocolLevel": 120, "colour": 1})");
    kill(server.pid(), SIGHUP);
    ASSERT_TRUE(waitForLog(log, "configuration kept"));
    // Neither the 120 of the rejected file nor a default may show: the level is still that of the
    // last good load.
    EXPECT_EQ(probeLevel(server.port()), 140);
    EXPECT_EQ(server.stop(), 0);

    // Read only after the server has exited, so that the closing line of the last connection is in
    // it.
    const std::string text = readFile(log);
    EXPECT_NE(text.find("\"protocolLevel\" appears twice"), std::string::npos) << text;
    EXPECT_NE(text.find("unknown key \"colour\""), std::string::npos) << text;
    const std::regex stamped(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (info|warning) .+)");
    std::istringstream lines(text);
    std::string line;
    int opened = 0, closed = 0, requests = 0;
    while (std::getline(lines, line)) {
        // Only connection and reload lines are held to the stamped form; other lines are passed
        // over.
        if (line.find("peer=") == std::string::npos && line.find("SIGHUP") == std::string::npos)
            continue;
        EXPECT_TRUE(std::regex_match(line, stamped)) << line;
        opened += line.find(" opened") != std::string::npos;
        closed += line.find(" closed: ") != std::string::npos;
        requests += line.find("command=CMD_SERVER_INFO") != std::string::npos;
    }
    // Three probes were made, at 206, 140 and 140 again, each on a connection of its own with one
    // request.
    EXPECT_EQ(opened, 3);
    EXPECT_EQ(closed, 3);
    EXPECT_EQ(requests, 3);
}

// The states a console signed on before a reload reads after it, and the
// sign-on rule of that open connection, through the program's own SIGHUP.
TEST(ServerProgram, ASignedOnConnectionReadsTheHostsOfAReload) {
    ASSERT_NE(std::string(TVBASE_SERVER_PATH), "") << "the server is not built";
    const ScratchDirectory scratch;
    const std::string config = scratch.file("config.json");
    const std::string log = scratch.file("server.log");
    auto withHosts = [](const char* users, int firstState) {
        return std::string(R"({"wrappingKeyPhrase": "DemoPhrase.42", "users": )") + users +
               R"(, "hostInfo": [{"text1": "tyo-app01", "stateBits": )" +
               std::to_string(firstState) + R"(}, {"text1": "osa-db02", "stateBits": 1}]})";
    };
    writeConfig(config, withHosts(R"([{"name": "alice", "password": "demo-alice-1"}])", 0));
    ServerProgram server(config, log);
    ASSERT_NE(server.port(), 0);
    auto signOnBody = [](const char* user, const char* password) {
        char keyText[12];
        char wrappedPassword[89];
        EXPECT_EQ(deriveKeyText("DemoPhrase.42", keyText), 0);
        EXPECT_EQ(wrapPassword(keyText, password, wrappedPassword), 0);
        Bytes body(256, 0);
        putText(body, 0, 65, user);
        putText(body, 130, 89, wrappedPassword);
        return request(Layout::extended, 2, user, 206, body);
    };
    // The state byte of each record, at 424 of the 640-byte long layout.
    auto states = [](WireClient& client) {
        std::vector<int> found;
        const auto answer = client.exchange(request(Layout::extended, 11, "alice", 206));
        if (!answer || answer->first != 0 || answer->second.size() % 640 != 0) return found;
        for (size_t at = 0; at < answer->second.size(); at += 640) {
            found.push_back(answer->second[at + 424]);
        }
        return found;
    };
    WireClient console(server.port());
    const auto signedOn = console.exchange(signOnBody("alice", "demo-alice-1"));
    ASSERT_TRUE(signedOn);
    ASSERT_EQ(signedOn->first, 0);
    EXPECT_EQ(states(console), (std::vector<int>{0, 1}));
    WireClient opened(server.port());  // open before the reload, not signed on

    // tyo-app01 stops; alice's password changes.
    writeConfig(config, withHosts(R"([{"name": "alice", "password": "demo-alice-2"}])", 2));
    kill(server.pid(), SIGHUP);
    ASSERT_TRUE(waitForLog(log, "SIGHUP: configuration reloaded"));
    EXPECT_EQ(states(console), (std::vector<int>{2, 1}));
    // The connection open before it still checks the password it opened with;
    // a new one the new password.
    const auto old = opened.exchange(signOnBody("alice", "demo-alice-1"));
    ASSERT_TRUE(old);
    EXPECT_EQ(old->first, 0);
    EXPECT_EQ(states(opened), (std::vector<int>{2, 1}));
    for (const auto& [password, status] : {std::pair{"demo-alice-1", 11}, {"demo-alice-2", 0}}) {
        WireClient fresh(server.port());
        const auto answer = fresh.exchange(signOnBody("alice", password));
        ASSERT_TRUE(answer) << password;
        EXPECT_EQ(answer->first, status) << password;
    }
    EXPECT_EQ(server.stop(), 0);
}

// The status is -1 when the program could not be started or was ended by a signal.
struct ProgramRun {
    int status;
    std::string output;
};

// Runs the server to its end with input on standard input; output is both streams.
ProgramRun runServer(const std::string& arguments, const std::string& input,
                     const ScratchDirectory& dir) {
    std::ofstream(dir.file("input")) << input;
    // Bounded: a run that should end at once but serves instead ends as a
    // failure (status 124 or 137), not as a hang of the whole suite.
    const std::string command = "timeout -k 5 60 " + std::string(TVBASE_SERVER_PATH) + " " +
                                arguments + " < " + dir.file("input") + " 2>&1";
    ProgramRun run{-1, {}};
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) run.output.append(chunk, got);
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(ServerProgram, WarnsBeforeServingAndHashesPasswords) {
    ASSERT_NE(std::string(TVBASE_SERVER_PATH), "") << "the server is not built";
    const ScratchDirectory scratch;
    // The sample as git checks it out (0644): a warning, not a refusal. The
    // documentation address cannot be bound here, so nothing is ever served.
    const std::string sample = scratch.file("sample.json");
    std::ofstream(sample) << readFile(TVBASE_SAMPLE_CONFIG);
    chmod(sample.c_str(), 0644);
    const ProgramRun warned =
        runServer("--config " + sample + " --listen 192.0.2.1 --port 0", "", scratch);
    EXPECT_EQ(warned.status, 1) << warned.output;
    EXPECT_NE(warned.output.find("chmod 600 " + sample), std::string::npos) << warned.output;
    EXPECT_NE(warned.output.find("listening on 192.0.2.1, beyond this machine"), std::string::npos)
        << warned.output;
    // The sample where the tools keep their data, as the package installs
    // it: the package manager owns it, so the advice is a copy, not a chmod.
    const std::string server = TVBASE_SERVER_PATH;
    const std::string shipped =
        server.substr(0, server.rfind('/')) + "/../share/tvbase/sample-config.json";
    chmod(shipped.c_str(), 0644);  // as installed, whatever the checkout's umask made it
    const ProgramRun fromPackage =
        runServer("--config " + shipped + " --listen 192.0.2.1 --port 0", "", scratch);
    EXPECT_EQ(fromPackage.status, 1) << fromPackage.output;
    EXPECT_NE(fromPackage.output.find("install -m 600 " + shipped + " /etc/tvbase/server.json"),
              std::string::npos)
        << fromPackage.output;
    EXPECT_EQ(fromPackage.output.find("chmod"), std::string::npos) << fromPackage.output;
    chmod(sample.c_str(), 0666);
    const ProgramRun refused = runServer("--config " + sample + " --port 0", "", scratch);
    EXPECT_EQ(refused.status, 2) << refused.output;
    EXPECT_NE(refused.output.find("chmod o-w"), std::string::npos) << refused.output;

    const ProgramRun hashed = runServer("--hash-password", "demo-bob-2\n", scratch);
    EXPECT_EQ(hashed.status, 0) << hashed.output;
    EXPECT_EQ(hashed.output.rfind("$y$", 0), 0u) << hashed.output;
    EXPECT_EQ(hashed.output.find("demo-bob-2"), std::string::npos);
}

// What the terminal shows while the hash program runs with its input on a
// pseudo-terminal, and how it ended; the lines are typed as the prompts come.
struct TerminalRun {
    int status = -1;
    std::string screen;
};

TerminalRun hashOnTerminal(const std::vector<std::string>& lines) {
    TerminalRun run;
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) return run;
    if (pid == 0) {
        execl(TVBASE_SERVER_PATH, TVBASE_SERVER_PATH, "--hash-password",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    size_t typed = 0;
    size_t prompts = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            char chunk[512];
            const ssize_t got = read(master, chunk, sizeof chunk);
            if (got <= 0) break;  // the program ended and closed the terminal
            run.screen.append(chunk, static_cast<size_t>(got));
        }
        // Type the next line once its prompt is on the screen.
        size_t seen = 0;
        for (size_t at = run.screen.find(": "); at != std::string::npos;
             at = run.screen.find(": ", at + 1))
            ++seen;
        if (seen > prompts && typed < lines.size()) {
            prompts = seen;
            const std::string line = lines[typed++] + "\n";
            if (write(master, line.data(), line.size()) != static_cast<ssize_t>(line.size())) break;
        }
    }
    // A program still waiting at the deadline is a hang: it is ended, and the
    // run reads as killed rather than holding the suite until ctest's limit.
    int status = 0;
    pid_t ended = 0;
    for (int tries = 0; tries < 100 && ended == 0; ++tries) {
        ended = waitpid(pid, &status, WNOHANG);
        if (ended == 0) usleep(50 * 1000);
    }
    if (ended == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        run.screen += "\n[the program was still running at the deadline and was killed]";
    }
    close(master);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(ServerProgram, HashPasswordAsksTwiceWithoutEchoAndRefusesAnEmptyOne) {
    ASSERT_NE(std::string(TVBASE_SERVER_PATH), "") << "the server is not built";
    const TerminalRun same = hashOnTerminal({"demo-carol-5", "demo-carol-5"});
    EXPECT_EQ(same.status, 0) << same.screen;
    EXPECT_NE(same.screen.find("Password: "), std::string::npos) << same.screen;
    EXPECT_NE(same.screen.find("Again: "), std::string::npos) << same.screen;
    EXPECT_NE(same.screen.find("$y$"), std::string::npos) << same.screen;
    EXPECT_EQ(same.screen.find("demo-carol-5"), std::string::npos) << "echoed: " << same.screen;

    const TerminalRun differ = hashOnTerminal({"demo-carol-5", "demo-carol-6"});
    EXPECT_EQ(differ.status, 2) << differ.screen;
    EXPECT_NE(differ.screen.find("the two passwords differ"), std::string::npos) << differ.screen;
    EXPECT_EQ(differ.screen.find("$y$"), std::string::npos) << differ.screen;

    // Only one line is typed here, so the program has to refuse after the first prompt without
    // needing a second answer.
    const TerminalRun empty = hashOnTerminal({""});
    EXPECT_EQ(empty.status, 2) << empty.screen;
    EXPECT_EQ(empty.screen.find("$y$"), std::string::npos) << empty.screen;

    // Without a terminal: one line, and an empty one (or none) is refused too.
    const ScratchDirectory scratch;
    // The first input is an empty line, the second ends before any line.
    for (const std::string input : {"\n", ""}) {
        const ProgramRun refused = runServer("--hash-password", input, scratch);
        EXPECT_EQ(refused.status, 2) << refused.output;
        EXPECT_NE(refused.output.find("an empty one is not hashed"), std::string::npos);
    }
}

}  // namespace
}  // namespace tvbase::test
