#include "demo.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "data_dir.h"
#include "json_text.h"
#include "reference_server.h"
#include "session.h"
#include "test_plugin_completion.h"

extern char** environ;

namespace tvbase::cli {

namespace {

// The configuration to serve, or the exit code of why there is none.
struct DemoConfig {
    std::string path;
    server::ServerConfig config;
    int failure = 0;
};

DemoConfig loadDemoConfig(const DemoOptions& options) {
    DemoConfig demo;
    // Without --config: the sample the package installs beside the programs.
    demo.path = options.configPath.empty() ? data_dir::dataFile("sample-config.json").string()
                                           : options.configPath;
    if (demo.path.empty()) {
        std::cerr << "cannot find the sample configuration: the program's own path is unknown "
                     "(give one with --config)\n";
        demo.failure = kExitUsage;
        return demo;
    }
    try {
        demo.config = server::loadConfigFile(demo.path);
        server::applyEnvironmentOverrides(demo.config);
    } catch (const std::exception& e) {
        std::cerr << "cannot read the server configuration " << demo.path << ": " << e.what()
                  << "\n";
        demo.failure = kExitUsage;
        return demo;
    }
    if (demo.config.users.empty()) {
        std::cerr << "the configuration names no user to sign on with\n";
        demo.failure = kExitUsage;
    }
    return demo;
}

// The server's log lines go into the same output, marked, so the conversation
// reads from both ends. Each is written whole, in one call.
server::ReferenceServer::LogSink markedLog(const DemoOptions& options, std::ostream& out) {
    return [&out, json = options.json](const std::string& line) {
        if (json) return;
        const std::string marked = "    server: " + line + "\n";
        out.write(marked.data(), static_cast<std::streamsize>(marked.size()));
        out.flush();
    };
}

// ---- the console in front of the server ------------------------------------------

constexpr const char* kListeningLine = "tvbase-web: listening on ";
constexpr auto kConsoleStart = std::chrono::seconds(30);
constexpr auto kConsoleStop = std::chrono::seconds(10);

struct Console {
    pid_t pid = -1;
    int output = -1;  // its standard output
};

// Starts the console's program with the server as the one its sign-on page
// offers. Everything the child needs is made before the fork: the server's
// threads are running, so the child calls nothing but system calls until exec.
std::optional<Console> startConsole(const std::string& program, const std::string& server,
                                    const std::string& user) {
    std::vector<std::string> args = {program,    "--listen", "127.0.0.1", "--port", "0",
                                     "--server", server,     "--user",    user};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return std::nullopt;
    const pid_t parent = ::getpid();
    sigset_t none;
    sigemptyset(&none);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        return std::nullopt;
    }
    if (pid == 0) {
        ::dup2(pipeEnds[1], STDOUT_FILENO);
        // A demo that is killed outright takes its console with it.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(127);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(argv[0], argv.data(), environ);
        ::_exit(127);
    }
    ::close(pipeEnds[1]);
    return Console{pid, pipeEnds[0]};
}

// What became of the console: its exit status, or 128 + the signal that ended it.
int exitStatusOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

class WebDemo {
  public:
    WebDemo(const DemoOptions& options, std::ostream& out) : options_(options), out_(out) {}
    int run();

  private:
    bool waitForUrl(std::string* url);
    int serveUntilStopped();
    void stopConsole();
    // Reads what the console printed; false at its end.
    bool readOutput();
    int signals();  // the next signal taken, 0 for none

    const DemoOptions& options_;
    std::ostream& out_;
    Console console_;
    int signalFd_ = -1;
    std::string pending_;  // the console's output not yet a whole line
    bool outputOpen_ = true;
    std::optional<int> consoleEnded_;
    bool stopped_ = false;  // a stop signal came before the console was up
};

bool WebDemo::readOutput() {
    char chunk[4096];
    const ssize_t n = ::read(console_.output, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) return true;
    if (n <= 0) {
        outputOpen_ = false;
        return false;
    }
    pending_.append(chunk, static_cast<size_t>(n));
    return true;
}

int WebDemo::signals() {
    signalfd_siginfo info{};
    if (::read(signalFd_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return 0;
    const int signal = static_cast<int>(info.ssi_signo);
    if (signal == SIGCHLD) {
        int status = 0;
        if (::waitpid(console_.pid, &status, WNOHANG) == console_.pid) {
            consoleEnded_ = exitStatusOf(status);
        }
    }
    return signal;
}

bool WebDemo::waitForUrl(std::string* url) {
    const auto deadline = std::chrono::steady_clock::now() + kConsoleStart;
    for (;;) {
        const size_t start = pending_.find(kListeningLine);
        const size_t end = pending_.find('\n', start == std::string::npos ? 0 : start);
        if (start != std::string::npos && end != std::string::npos) {
            *url = pending_.substr(start + std::strlen(kListeningLine),
                                   end - start - std::strlen(kListeningLine));
            pending_.erase(0, end + 1);
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || consoleEnded_ || !outputOpen_) return false;
        pollfd fds[2] = {{console_.output, POLLIN, 0}, {signalFd_, POLLIN, 0}};
        if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
        if (fds[0].revents != 0) readOutput();
        if (fds[1].revents != 0) {
            const int signal = signals();
            if (signal == SIGINT || signal == SIGTERM) {
                stopped_ = true;
                return false;
            }
        }
    }
}

// Until a stop signal or the console's end; the demo's exit code.
int WebDemo::serveUntilStopped() {
    for (;;) {
        if (!pending_.empty() && !options_.json) {
            out_ << pending_ << std::flush;
        }
        pending_.clear();
        if (consoleEnded_) {
            // Stopped along with the demo (Ctrl+C reaches the whole process
            // group), or ended by itself, which is a failure.
            if (*consoleEnded_ == 0) return 0;
            std::cerr << "tvbase demo: the web console ended with status " << *consoleEnded_
                      << "\n";
            return kExitFailed;
        }
        pollfd fds[2] = {{outputOpen_ ? console_.output : -1, POLLIN, 0}, {signalFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return kExitFailed;
        if (fds[0].revents != 0) readOutput();
        if (fds[1].revents != 0) {
            const int signal = signals();
            if (signal == SIGINT || signal == SIGTERM) return 0;
        }
    }
}

void WebDemo::stopConsole() {
    if (console_.pid <= 0 || consoleEnded_) return;
    ::kill(console_.pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + kConsoleStop;
    while (!consoleEnded_ && std::chrono::steady_clock::now() < deadline) {
        pollfd fd{signalFd_, POLLIN, 0};
        if (::poll(&fd, 1, 100) > 0) signals();
        int status = 0;
        if (!consoleEnded_ && ::waitpid(console_.pid, &status, WNOHANG) == console_.pid) {
            consoleEnded_ = exitStatusOf(status);
        }
    }
    if (!consoleEnded_) {
        ::kill(console_.pid, SIGKILL);
        int status = 0;
        ::waitpid(console_.pid, &status, 0);
        consoleEnded_ = exitStatusOf(status);
    }
}

int WebDemo::run() {
    const std::filesystem::path program = data_dir::programFile("tvbase-web", "web");
    if (program.empty()) {
        std::cerr << "tvbase demo: cannot find the web console's program tvbase-web beside this "
                     "one (it comes with the same package)\n";
        return kExitFailed;
    }
    DemoConfig demo = loadDemoConfig(options_);
    if (demo.failure != 0) return demo.failure;

    // The stop signals and the console's end are read from a descriptor; they
    // are blocked before the server starts its threads, so none of those
    // takes one.
    sigset_t taken, before;
    sigemptyset(&taken);
    for (int signal : {SIGINT, SIGTERM, SIGCHLD}) sigaddset(&taken, signal);
    ::pthread_sigmask(SIG_BLOCK, &taken, &before);
    signalFd_ = ::signalfd(-1, &taken, SFD_CLOEXEC);
    int result = kExitFailed;
    {
        server::ReferenceServer referenceServer(markedLog(options_, out_));
        std::string error;
        if (signalFd_ < 0) {
            std::cerr << "tvbase demo: cannot take signals: " << std::strerror(errno) << "\n";
        } else if (!referenceServer.start(demo.config, "127.0.0.1", 0, &error)) {
            std::cerr << "tvbase demo: cannot start the reference server: " << error << "\n";
        } else {
            // The console wraps passwords with the server's key phrase, unless
            // the environment already names one.
            ::setenv("TVBASE_WRAPPING_KEY_PHRASE", demo.config.wrappingKeyPhrase.c_str(), 0);
            const server::UserAccount& account = demo.config.users.front();
            const std::optional<Console> started =
                startConsole(program.string(), referenceServer.endpoint(), account.name);
            std::string url;
            if (!started) {
                std::cerr << "tvbase demo: cannot start " << program.string() << ": "
                          << std::strerror(errno) << "\n";
            } else if (console_ = *started; !waitForUrl(&url)) {
                if (stopped_) {
                    result = 0;
                } else {
                    std::cerr << "tvbase demo: the web console (" << program.string()
                              << ") did not start"
                              << (consoleEnded_
                                      ? ": it ended with status " + std::to_string(*consoleEnded_)
                                      : std::string())
                              << "\n";
                }
            } else {
                if (options_.json) {
                    out_ << jsonText({{"server", referenceServer.endpoint()},
                                      {"config", demo.path},
                                      {"console", url},
                                      {"user", account.name}})
                         << std::endl;
                } else {
                    out_ << "tvbase demo: reference server on " << referenceServer.endpoint()
                         << " (" << demo.path << ")\n"
                         << "tvbase demo: web console at " << url << "\n"
                         << "  open it in a browser and sign on as " << account.name;
                    // The bundled sample's passwords are public demo values;
                    // a configuration of the user's own may hold real ones.
                    if (options_.configPath.empty()) {
                        out_ << ", password " << account.password;
                    } else {
                        out_ << " with that user's password in " << demo.path;
                    }
                    out_ << "; Ctrl+C ends the demo\n\n" << std::flush;
                }
                result = serveUntilStopped();
            }
            stopConsole();
        }
        referenceServer.stop();
    }
    if (console_.output >= 0) ::close(console_.output);
    if (signalFd_ >= 0) ::close(signalFd_);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return result;
}

int runSessionDemo(const DemoOptions& options, std::ostream& out) {
    DemoConfig demo = loadDemoConfig(options);
    if (demo.failure != 0) return demo.failure;
    const server::ServerConfig& config = demo.config;
    server::ReferenceServer referenceServer(markedLog(options, out));
    referenceServer.setIntegratedCompletion(std::make_shared<server::TestPluginCompletion>(config));
    std::string error;
    if (!referenceServer.start(config, "127.0.0.1", 0, &error)) {
        std::cerr << "cannot start the reference server: " << error << "\n";
        return kExitFailed;
    }

    // Client and server share the wrapping key phrase; the demo hands the
    // server's to the client unless the environment already sets one.
    setenv("TVBASE_WRAPPING_KEY_PHRASE", config.wrappingKeyPhrase.c_str(), 0);

    const server::UserAccount& account = config.users.front();
    if (!options.json) {
        out << "tvbase demo: reference server on " << referenceServer.endpoint() << " ("
            << demo.path << ")\n"
            << "signing on as the sample user '" << account.name << "'\n\n";
    }
    SessionOptions session;
    session.target.host = "127.0.0.1";
    session.target.port = referenceServer.port();
    session.target.portSource = "the demo's reference server";
    session.target.portGiven = true;
    session.user = account.name;
    session.extraName = account.extraName;
    session.password = account.password;
    session.startMultiHost = true;
    session.multiHost = "logistics-jp";
    session.json = options.json;
    session.pageSize = 8;
    const int result = runSession(session, out, std::cerr);
    referenceServer.stop();
    if (!options.json) out << "\n" << (result == 0 ? "demo finished" : "demo failed") << "\n";
    return result;
}

}  // namespace

int runDemo(const DemoOptions& options, std::ostream& out) {
    if (options.web) return WebDemo(options, out).run();
    return runSessionDemo(options, out);
}

}  // namespace tvbase::cli
