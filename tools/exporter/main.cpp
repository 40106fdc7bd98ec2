// tvbase-exporter: job servers' host states for Prometheus, by the
// multi-target pattern (the scraper names the job server in /probe).
#include <signal.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "config.h"
#include "exporter.h"
#include "http_front.h"
#include "log.h"
#include "tvbase.h"

using namespace tvbase::exporter;

namespace {

// One above the job server's own port (9367): easy to find beside it, and in
// the range the Prometheus exporters' ports are taken from.
constexpr uint16_t kDefaultPort = 9368;

constexpr const char* kExitCodesHelp =
    "Exit codes:\n"
    "  0   stopped by SIGTERM or SIGINT\n"
    "  1   serving failed\n"
    "  2   wrong usage, or the configuration is refused (the reason is printed)\n";

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"tvbase-exporter: job servers' host states for Prometheus (/probe, /metrics)"};
    app.set_version_flag("--version", std::string("tvbase-exporter ") + TVBASE_VERSION_STRING);
    std::string configPath = "/etc/tvbase/exporter.json";
    HttpFront::Options options;
    options.port = kDefaultPort;
    std::string logFormat = "text";
    app.add_option("--config", configPath,
                   "the modules: credentials, time-out and allowed targets (default "
                   "/etc/tvbase/exporter.json; refused when every user may read it)");
    app.add_option("--listen", options.listen,
                   "the address to serve on (default 127.0.0.1; :: or 0.0.0.0 for every one)");
    app.add_option("--port", options.port,
                   "the port to serve on (default 9368; 0: one the system picks, printed)");
    app.add_option("--max-connections", options.maxConnections,
                   "connections read or answered at once; more wait in the listen queue "
                   "(default 64)")
        ->check(CLI::Range(1, 4096));
    app.add_option("--workers", options.workers, "threads that answer requests (default 4)")
        ->check(CLI::Range(1, 64));
    app.add_option("--log-format", logFormat, "text (default) or json: one object a line")
        ->check(CLI::IsMember({"text", "json"}));
    app.footer(std::string("Environment:\n"
                           "  TVBASE_WRAPPING_KEY_PHRASE  the key phrase for modules that name "
                           "none\n") +
               kExitCodesHelp);
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cerr << "tvbase-exporter: " << e.what() << "\n";
        return 2;
    }

    Log log(logFormat == "json" ? LogFormat::json : LogFormat::text);
    std::string error;
    auto config = loadConfig(configPath, &error);
    if (!config) {
        log.write("error", "configuration refused", {{"reason", error}});
        return 2;
    }

    // The signals are taken by this thread alone, with sigwait; every thread
    // made from here on inherits the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    Exporter exporter(std::make_shared<const Config>(std::move(*config)), log);
    HttpFront front(options, [&](const Request& request) { return exporter.handle(request); });
    if (!front.open(&error)) {
        log.write("error", "cannot serve", {{"reason", error}});
        return 1;
    }
    if (options.listen.rfind("127.", 0) != 0 && options.listen != "::1")
        log.write("warn", "listening beyond this machine",
                  {{"address", front.address()},
                   {"note", "whoever reaches it can have the allowed targets probed"}});
    std::printf("tvbase-exporter: listening on %s:%u\n", front.address().c_str(), front.port());
    std::fflush(stdout);
    log.write("info", "listening",
              {{"address", front.address()}, {"port", static_cast<double>(front.port())}});

    int served = 0;
    std::thread serving([&] {
        served = front.serve();
        if (served != 0) ::kill(::getpid(), SIGTERM);  // ends the wait below with the reason
    });
    for (;;) {
        int received = 0;
        if (sigwait(&signals, &received) != 0) continue;
        if (received != SIGHUP) break;
        auto fresh = loadConfig(configPath, &error);
        if (fresh) {
            exporter.replaceConfig(std::make_shared<const Config>(std::move(*fresh)));
            log.write("info", "configuration reloaded");
        } else {
            log.write("error", "configuration kept", {{"reason", error}});
        }
    }
    front.stop();
    serving.join();
    if (served != 0) {
        log.write("error", "serving failed", {{"errno", static_cast<double>(served)}});
        return 1;
    }
    log.write("info", "stopped");
    return 0;
}
