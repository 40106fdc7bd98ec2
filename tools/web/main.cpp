// tvbase-web: the administration console in a browser.
#include <pthread.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/host_port.h"
#include "audit.h"
#include "console.h"
#include "data_dir.h"
#include "http_front.h"
#include "session_worker.h"
#include "tvbase_door.h"

namespace {

bool isLoopback(const std::string& address) {
    return address.rfind("127.", 0) == 0 || address == "::1" || address == "localhost";
}

// The pages in the tools' data directory: share/tvbase/web beside the
// installed program, or its staged copy in the build tree.
std::filesystem::path findAssets() {
    return tvbase::data_dir::dataFile("web");
}

// The command line, as parsed.
struct Settings {
    std::string listen = "127.0.0.1";
    int port = 8367;
    std::string serverText;
    std::string user;
    std::string certificate, key;
    std::string assetsDir;
    int idleSeconds = 900;
    int serverTimeout = 15;
    int maxFailures = 5;
    int threads = 32;
    std::vector<std::string> allowHosts;
    std::vector<std::string> allowServers;
    int maxUserFailures = 20;
    int perAddress = 32;
    int lifetimeSeconds = 12 * 3600;
    std::string logFormat = "text";
    std::vector<std::string> multiHostUsers;
    std::vector<std::string> stateWords;
};

void addOptions(CLI::App& app, Settings& s) {
    // --help shows each option's default.
    app.option_defaults()->always_capture_default();
    app.add_option("--listen", s.listen, "address to listen on");
    app.add_option("--port", s.port, "TCP port of the console; 0 picks a free one")
        ->check(CLI::Range(0, 65535));
    app.add_option("--server", s.serverText,
                   "the job server the sign-on page offers, HOST[:PORT] (default: 127.0.0.1 "
                   "and the ZOVIV service's port, else 9367)");
    app.add_option("--user", s.user, "the user name the sign-on page offers");
    app.add_option("--tls-cert", s.certificate, "PEM certificate (chain) file: serve HTTPS");
    app.add_option("--tls-key", s.key, "PEM private key file of the certificate");
    app.add_option("--assets", s.assetsDir,
                   "folder of the pages (default: share/tvbase/web beside the program)");
    app.add_option("--idle-timeout", s.idleSeconds,
                   "seconds after which an unused session is logged out and closed")
        ->check(CLI::Range(1, 86400));
    app.add_option("--server-timeout", s.serverTimeout,
                   "seconds a call on the job server may take as a whole (a sign-on: its connect "
                   "and sign-on together)")
        ->check(CLI::Range(1, 3600));
    app.add_option("--max-signon-failures", s.maxFailures,
                   "refused passwords per address and user per minute before the user must "
                   "wait there")
        ->check(CLI::Range(1, 1000));
    app.add_option("--allow-host", s.allowHosts,
                   "a name browsers reach the console by, beside the --listen address and "
                   "localhost (repeatable); a request for any other name is refused with 421");
    app.add_option("--allow-server", s.allowServers,
                   "a job server sign-ons may reach beside the --server, HOST[:PORT] "
                   "(repeatable); any other is refused at once");
    app.add_option("--max-user-signon-failures", s.maxUserFailures,
                   "refused passwords per user, from every address, per minute before the "
                   "user must wait")
        ->check(CLI::Range(1, 100000));
    app.add_option("--max-sessions-per-address", s.perAddress,
                   "server connections (each a session's sign-on or a server added to one) one "
                   "browser address may hold at once (the console holds 256 in all)")
        ->check(CLI::Range(1, 256));
    app.add_option("--session-lifetime", s.lifetimeSeconds,
                   "seconds after sign-on at which a session ends however much it is used")
        ->check(CLI::Range(1, 30 * 86400));
    app.add_option("--threads", s.threads,
                   "requests handled at once (connections are not bounded by it)")
        ->check(CLI::Range(2, 512));
    app.add_option("--log-format", s.logFormat,
                   "text or json: one object a line on standard error")
        ->check(CLI::IsMember({"text", "json"}));
    app.add_option("--multi-host-user", s.multiHostUsers,
                   "a user who may start multi-host processing (repeatable); none given: every "
                   "signed-on user may");
    app.add_option("--state-word", s.stateWords,
                   "CODE=WORD: the word the pages show for host state CODE (0 stopped, 1 "
                   "running, 2 waiting), 1 to 32 bytes of UTF-8 (repeatable)");
    app.set_version_flag("--version", std::string("tvbase-web ") + TVBASE_PROGRAM_VERSION);
}

// The console's options from the command line; false with a message on
// standard error for a usage error.
bool consoleOptions(const Settings& s, tvbase::web::ConsoleOptions* options) {
    if (s.certificate.empty() != s.key.empty()) {
        tvbase::web::logNote("error", "bad option", "--tls-cert and --tls-key go together",
                             {{"reason", std::string("--tls-cert and --tls-key go together")}});
        return false;
    }
    options->tls = !s.certificate.empty();
    options->idleTimeout = std::chrono::seconds(s.idleSeconds);
    options->serverTimeoutSeconds = s.serverTimeout;
    options->maxSignOnFailures = s.maxFailures;
    options->defaultUser = s.user;
    options->names = tvbase::web::defaultNames(s.listen);
    for (const std::string& name : s.allowHosts) {
        if (tvbase::web::hostName(name).empty()) {
            tvbase::web::logNote("error", "bad option", "--allow-host " + name + ": not a host name",
                                 {{"option", std::string("--allow-host")},
                                  {"reason", std::string("not a host name")}});
            return false;
        }
        options->names.push_back(tvbase::web::hostName(name));
    }
    if ((s.listen == "0.0.0.0" || s.listen == "::") && s.allowHosts.empty()) {
        tvbase::web::logNote("warn", "no allowed host names",
                             "warning: listening on " + s.listen +
                                 " with no --allow-host: only requests that name localhost are "
                                 "served; give the names browsers use",
                             {{"address", s.listen}});
    }
    std::string host, error;
    std::optional<uint16_t> serverPort;
    if (!tvbase::client::splitHostPort(s.serverText, &host, &serverPort, &error)) {
        tvbase::web::logNote("error", "bad option", "--server " + error,
                             {{"option", std::string("--server")}, {"reason", error}});
        return false;
    }
    if (!host.empty()) options->defaultHost = host;
    uint16_t servicePort = 0;
    if (tvbase::door::servicePort(&servicePort)) options->defaultPort = servicePort;
    const uint16_t ordinaryPort = options->defaultPort;
    if (serverPort) options->defaultPort = *serverPort;
    options->maxUserSignOnFailures = s.maxUserFailures;
    options->maxSessionsPerAddress = static_cast<size_t>(s.perAddress);
    options->sessionLifetime = std::chrono::seconds(s.lifetimeSeconds);
    options->multiHostUsers = s.multiHostUsers;
    for (const std::string& text : s.stateWords) {
        int code = 0;
        std::string word;
        if (!tvbase::web::parseStateWord(text, &code, &word, &error)) {
            tvbase::web::logNote("error", "bad option",
                                 "--state-word " + tvbase::web::logText(text) + ": " + error,
                                 {{"option", std::string("--state-word")}, {"reason", error}});
            return false;
        }
        options->stateWords[static_cast<size_t>(code)] = word;
    }
    for (const std::string& text : s.allowServers) {
        std::string name;
        std::optional<uint16_t> port;
        if (!tvbase::client::splitHostPort(text, &name, &port, &error) || name.empty()) {
            const std::string reason = error.empty() ? "names no host" : error;
            tvbase::web::logNote("error", "bad option", "--allow-server " + text + ": " + reason,
                                 {{"option", std::string("--allow-server")}, {"reason", reason}});
            return false;
        }
        options->servers.push_back({name, port.value_or(ordinaryPort)});
    }
    return true;
}

tvbase::web::FrontOptions frontOptions(const Settings& s) {
    tvbase::web::FrontOptions options;
    options.handlerThreads = static_cast<size_t>(s.threads);
    options.certificateFile = s.certificate;
    options.keyFile = s.key;
    return options;
}

// Binds, serves until a stop signal, and stops: the exit status.
int serve(tvbase::web::Front& front, const Settings& s, bool tls, const sigset_t& stopSignals) {
    const int bound = front.bind(s.listen, s.port);
    if (bound <= 0) {
        const std::string reason = std::strerror(errno);
        tvbase::web::logNote("error", "cannot serve",
                             "cannot listen on " + s.listen + " port " + std::to_string(s.port) +
                                 ": " + reason,
                             {{"address", s.listen},
                              {"port", static_cast<double>(s.port)},
                              {"reason", reason}});
        return 1;
    }
    if (!isLoopback(s.listen) && !tls) {
        tvbase::web::logNote("warn", "listening without TLS",
                             "warning: listening on " + s.listen +
                                 " without TLS: passwords and session cookies cross the network "
                                 "in the clear; give --tls-cert and --tls-key",
                             {{"address", s.listen}});
    }
    // The kernel queues connections from the bind on, so the line can go out
    // before the loop runs.
    const bool v6 = s.listen.find(':') != std::string::npos;
    std::printf("tvbase-web: listening on %s://%s%s%s:%d/\n", tls ? "https" : "http", v6 ? "[" : "",
                s.listen.c_str(), v6 ? "]" : "", bound);
    std::fflush(stdout);
    std::atomic<bool> stopping{false};
    int ended = 0;
    std::thread serving([&] {
        ended = front.run();
        // A loop that ends by itself ends the program too, rather than leave
        // it waiting for a signal while nothing serves.
        if (!stopping) kill(getpid(), SIGTERM);
    });
    int signal = 0;
    sigwait(&stopSignals, &signal);
    stopping = true;
    front.stop();
    serving.join();
    if (ended != 0) {
        const std::string reason = std::strerror(ended);
        tvbase::web::logNote("error", "serving failed", "cannot accept connections: " + reason,
                             {{"reason", reason}});
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A session's worker, started by the console itself (session_worker.h).
    if (argc == 2 && std::strcmp(argv[1], tvbase::web::kWorkerArgument) == 0)
        return tvbase::web::workerProcessMain();
    CLI::App app{
        "tvbase-web: the administration console of the job-management server, in a "
        "browser"};
    Settings settings;
    addOptions(app, settings);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // A usage error, in the words and with the status of the other programs.
        std::fprintf(stderr, "tvbase-web: %s (see tvbase-web --help)\n", e.what());
        return 2;
    }
    tvbase::log_line::Format format = tvbase::log_line::Format::text;
    tvbase::log_line::parseFormat(settings.logFormat, &format);
    tvbase::web::setLogFormat(format);
    // Neither a core file nor another process of this user (ptrace, /proc/PID/mem)
    // sees the passwords and the key phrase this process holds.
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    // Read once, before any thread, and gone from the environment.
    if (!tvbase::door::holdKeyPhrase()) {
        tvbase::web::logNote("warn", "password sign-ons refused",
                             "warning: no key phrase (TVBASE_WRAPPING_KEY_PHRASE, or "
                             "WrappingKeyPhrase in zavirud.ini): every password sign-on is "
                             "refused until the server's key phrase is set",
                             {{"reason", std::string("no key phrase")}});
    }
    tvbase::web::ConsoleOptions options;
    if (!consoleOptions(settings, &options)) return 2;

    const std::filesystem::path assets =
        settings.assetsDir.empty() ? findAssets() : std::filesystem::path(settings.assetsDir);
    // Signals are taken by sigwait in serve; blocked before any thread starts.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Each connection and each session's worker holds a descriptor: as many as
    // the system lets this process have.
    if (rlimit files{}; getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }

    int status = 1;
    {
        tvbase::web::Console console(options);
        std::string error;
        if (!console.loadAssets(assets, &error)) {
            const std::string reason = assets.empty() ? "the pages are not installed" : error;
            tvbase::web::logNote("error", "pages not loaded",
                                 reason + " (give the folder with --assets)",
                                 {{"reason", reason}});
        } else {
            tvbase::web::Application app{
                [&console](const tvbase::web::Request& req, tvbase::web::Response& res) {
                    console.handle(req, res);
                },
                [&console](int status, const std::string& path, const std::string& peer,
                           tvbase::web::Response& res) {
                    console.answerRefusal(status, path, peer, res);
                }};
            // Ended before the console, whose handlers its threads may still run.
            tvbase::web::Front front(frontOptions(settings), std::move(app));
            if (!front.prepare(&error)) {
                tvbase::web::logNote("error", "cannot serve", error, {{"reason", error}});
            } else {
                status = serve(front, settings, options.tls, stopSignals);
            }
        }
        console.closeAll();
    }
    return status;
}
