// tvbase-server: the reference server, run from the command line.
#include <termios.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "config.h"
#include "data_dir.h"
#include "password_check.h"
#include "reference_server.h"
#include "test_plugin_completion.h"

namespace {

using tvbase::server::LogLevel;
namespace log_line = tvbase::log_line;

log_line::Format logFormat = log_line::Format::text;

// One line of the program's own on standard error: the text line as it has
// always been, or in JSON the event with its fields (the text as the message
// when it has none).
void note(const char* level, const char* event, const std::string& text,
          std::vector<log_line::Field> fields = {}) {
    if (logFormat == log_line::Format::json) {
        if (fields.empty()) fields.emplace_back("message", text);
        const std::string line = log_line::json(log_line::now(), level, event, fields);
        std::fprintf(stderr, "%s\n", line.c_str());
    } else {
        std::fprintf(stderr, "tvbase-server: %s\n", text.c_str());
    }
    std::fflush(stderr);
}

// Each of a text's lines, one at a time.
template <typename Each>
void eachLine(const std::string& text, Each each) {
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = std::min(text.find('\n', start), text.size());
        each(text.substr(start, end - start));
        start = end + 1;
    }
}

// While serving, the program's own lines look like the server's.
void say(LogLevel level, const char* event, const std::string& text,
         std::vector<log_line::Field> fields = {}) {
    if (logFormat == log_line::Format::json) {
        note(level == LogLevel::warning ? "warn" : "info", event, text, std::move(fields));
        return;
    }
    std::fprintf(stderr, "%s\n", tvbase::server::timestampedLine(level, text).c_str());
    std::fflush(stderr);
}

// One line of standard input without its line end; on a terminal, asked for
// with the prompt on standard error and not echoed.
bool readLine(const char* prompt, bool terminal, std::string* line) {
    termios saved{};
    if (terminal) {
        // Echo goes off before the prompt shows: the flush drops what was typed
        // before it, never a line typed in answer to it. Turning echo back on
        // keeps what is typed ahead, such as the second line.
        tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        std::fprintf(stderr, "%s", prompt);
        std::fflush(stderr);
    }
    const bool ok = static_cast<bool>(std::getline(std::cin, *line));
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        std::fprintf(stderr, "\n");
    }
    if (ok && !line->empty() && line->back() == '\r') line->pop_back();
    return ok;
}

// --hash-password: the password to hash, asked twice on a terminal (a typing
// slip would otherwise become a password nobody knows), one line otherwise.
// An empty password is refused: it would let anyone sign on as the user.
int hashPasswordCommand() {
    const bool terminal = isatty(STDIN_FILENO) != 0;
    std::string password, again;
    const auto wipe = [&] {
        std::fill(password.begin(), password.end(), '\0');
        std::fill(again.begin(), again.end(), '\0');
    };
    if (!readLine("Password: ", terminal, &password) || password.empty()) {
        wipe();
        std::fprintf(stderr, "tvbase-server: no password given; an empty one is not hashed\n");
        return 2;
    }
    if (terminal && (!readLine("Again: ", terminal, &again) || again != password)) {
        wipe();
        std::fprintf(stderr, "tvbase-server: the two passwords differ; nothing was hashed\n");
        return 2;
    }
    const std::string hash = tvbase::server::hashPassword(password);
    wipe();
    if (hash.empty()) {
        std::fprintf(stderr, "tvbase-server: this system cannot make a yescrypt hash\n");
        return 1;
    }
    std::printf("%s\n", hash.c_str());
    return 0;
}

struct Options {
    std::string configPath;
    std::string listen = "127.0.0.1";
    uint16_t port = 9367;
    bool hashOnly = false;
    bool testIntegrated = false;
    std::string logFormat = "text";
};

// The command line into *options; an exit code when the program is done
// (help, version, a bad option), nothing when it goes on.
std::optional<int> parseOptions(int argc, char** argv, Options* options) {
    CLI::App app{"tvbase-server: reference server of the job-management protocol"};
    app.set_version_flag("--version", std::string("tvbase-server ") + TVBASE_PROGRAM_VERSION);
    app.add_option("--config", options->configPath, "JSON configuration file");
    app.add_option("--listen", options->listen, "address to listen on (IPv4 or IPv6)");
    app.add_option("--port", options->port, "TCP port; 0 picks a free one")
        ->check(CLI::Range(0, 65535));
    app.add_flag("--hash-password", options->hashOnly,
                 "read a password (asked twice without echo on a terminal, else one line of "
                 "standard input; never empty), print its salted hash for a user's "
                 "\"passwordHash\" and exit");
    app.add_flag("--test-integrated", options->testIntegrated,
                 "accept the test plug-in's integrated sign-on for users configured "
                 "\"integrated\": true (it proves no identity: tests and demos only)");
    app.add_option("--log-format", options->logFormat,
                   "text (default) or json: one object a line on standard error")
        ->check(CLI::IsMember({"text", "json"}));
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : 2;
    }
    log_line::parseFormat(options->logFormat, &logFormat);
    return std::nullopt;
}

// What the operator should know before serving starts: the file's problems,
// a listener beyond this machine, sign-ons that cannot succeed.
void warnBeforeServing(const Options& options, const tvbase::server::ServerConfig& config) {
    for (const std::string& warning : tvbase::server::configWarnings(
             options.configPath, config, tvbase::data_dir::dataDirectory().string())) {
        note("warn", "configuration warning", "warning: " + warning,
             {{"message", warning}});
    }
    if (!tvbase::server::isLoopbackAddress(options.listen)) {
        note("warn", "listening beyond this machine",
             "warning: listening on " + options.listen +
                 ", beyond this machine: anyone who can reach it may try to sign on (passwords "
                 "travel wrapped, not encrypted)",
             {{"address", options.listen}});
    }
    if (!tvbase::server::passwordCheckAvailable()) {
        note("warn", "password sign-ons refused",
             "built without the password unwrapping; every password sign-on is refused",
             {{"reason", std::string("built without the password unwrapping")}});
    } else if (config.wrappingKeyPhrase.empty()) {
        note("warn", "password sign-ons refused",
             "no wrapping key phrase (config or $TVBASE_WRAPPING_KEY_PHRASE); every password "
             "sign-on is refused",
             {{"reason", std::string("no wrapping key phrase")}});
    }
}

// SIGHUP: read the file again; new connections get it, open ones answer
// their next query from it (see ReferenceServer::reload). A file that does
// not load leaves the running one in place.
void reload(const std::string& configPath, tvbase::server::ReferenceServer& server) {
    try {
        tvbase::server::ServerConfig fresh = tvbase::server::loadConfigFile(configPath);
        tvbase::server::applyEnvironmentOverrides(fresh);
        for (const std::string& warning : tvbase::server::configWarnings(
                 configPath, fresh, tvbase::data_dir::dataDirectory().string())) {
            say(LogLevel::warning, "configuration warning", warning, {{"message", warning}});
        }
        server.reload(std::move(fresh));
        say(LogLevel::info, "configuration reloaded", "SIGHUP: configuration reloaded",
            {{"signal", std::string("SIGHUP")}});
    } catch (const std::exception& e) {
        eachLine(e.what(), [](const std::string& error) {
            say(LogLevel::warning, "configuration kept", "SIGHUP: configuration kept: " + error,
                {{"signal", std::string("SIGHUP")}, {"reason", error}});
        });
    }
}

// Serves until SIGINT or SIGTERM, reloading on SIGHUP; the exit code.
int serve(const Options& options, const tvbase::server::ServerConfig& config) {
    // The signals are taken by sigwait below; blocked before any thread starts,
    // so that no connection thread receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    tvbase::server::ReferenceServer server;
    server.setLogFormat(logFormat);
    if (options.testIntegrated) {
        note("warn", "test integrated sign-on",
             "integrated sign-on through the test exchange is on; it trusts the name the client "
             "sends");
        server.setIntegratedCompletion(
            std::make_shared<tvbase::server::TestPluginCompletion>(config));
    }
    std::string error;
    if (!server.start(config, options.listen, options.port, &error)) {
        note("error", "cannot serve", error, {{"reason", error}});
        return 1;
    }
    std::printf("listening on %s\n", server.endpoint().c_str());
    std::fflush(stdout);

    int received = 0;
    for (;;) {
        sigwait(&stopSignals, &received);
        if (received != SIGHUP) break;
        reload(options.configPath, server);
    }
    say(LogLevel::info, "stopping", "signal " + std::to_string(received) + ", stopping",
        {{"signal", static_cast<double>(received)}});
    server.stop();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (std::optional<int> done = parseOptions(argc, argv, &options)) return *done;
    if (options.hashOnly) return hashPasswordCommand();
    if (options.configPath.empty()) {
        std::fprintf(stderr,
                     "tvbase-server: --config is required\nRun with --help for more "
                     "information.\n");
        return 2;
    }
    // A log reader that goes away must not take the server with it.
    std::signal(SIGPIPE, SIG_IGN);

    tvbase::server::ServerConfig config;
    try {
        config = tvbase::server::loadConfigFile(options.configPath);
        tvbase::server::applyEnvironmentOverrides(config);
    } catch (const std::exception& e) {
        eachLine(e.what(), [](const std::string& error) {
            note("error", "configuration refused", error, {{"reason", error}});
        });
        return 2;
    }
    warnBeforeServing(options, config);
    return serve(options, config);
}
