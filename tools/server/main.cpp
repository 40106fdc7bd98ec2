// tvbase-server: the reference server, run from the command line.
#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <exception>
#include <string>

#include "config.h"
#include "password_check.h"
#include "reference_server.h"
#include "test_plugin_completion.h"

int main(int argc, char** argv) {
    CLI::App app{"tvbase-server: reference server of the job-management protocol"};
    app.set_version_flag("--version", std::string("tvbase-server ") + TVBASE_PROGRAM_VERSION);
    std::string configPath;
    std::string listen = "127.0.0.1";
    uint16_t port = 9367;
    app.add_option("--config", configPath, "JSON configuration file")->required();
    app.add_option("--listen", listen, "address to listen on (IPv4 or IPv6)");
    app.add_option("--port", port, "TCP port; 0 picks a free one")->check(CLI::Range(0, 65535));
    bool testIntegrated = false;
    app.add_flag("--test-integrated", testIntegrated,
                 "accept the test plug-in's integrated sign-on for users configured "
                 "\"integrated\": true (it proves no identity: tests and demos only)");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : 2;
    }
    // A log reader that goes away must not take the server with it.
    std::signal(SIGPIPE, SIG_IGN);

    tvbase::server::ServerConfig config;
    try {
        config = tvbase::server::loadConfigFile(configPath);
        tvbase::server::applyEnvironmentOverrides(config);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tvbase-server: %s\n", e.what());
        return 2;
    }
    if (!tvbase::server::passwordCheckAvailable()) {
        std::fprintf(stderr,
                     "tvbase-server: built without the password unwrapping; every password "
                     "sign-on is refused\n");
    } else if (config.wrappingKeyPhrase.empty()) {
        std::fprintf(stderr,
                     "tvbase-server: no wrapping key phrase (config or "
                     "$TVBASE_WRAPPING_KEY_PHRASE); every password sign-on is refused\n");
    }

    // The signals are taken by sigwait below; blocked before any thread starts,
    // so that no connection thread receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    tvbase::server::ReferenceServer server;
    if (testIntegrated) {
        std::fprintf(stderr,
                     "tvbase-server: integrated sign-on through the test exchange is on; it "
                     "trusts the name the client sends\n");
        server.setIntegratedCompletion(
            std::make_shared<tvbase::server::TestPluginCompletion>(config));
    }
    std::string error;
    if (!server.start(config, listen, port, &error)) {
        std::fprintf(stderr, "tvbase-server: %s\n", error.c_str());
        return 1;
    }
    std::printf("listening on %s\n", server.endpoint().c_str());
    std::fflush(stdout);

    int received = 0;
    sigwait(&stopSignals, &received);
    std::fprintf(stderr, "tvbase-server: signal %d, stopping\n", received);
    server.stop();
    return 0;
}
