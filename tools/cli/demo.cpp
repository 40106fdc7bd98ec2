#include "demo.h"

#include <cstdlib>
#include <iostream>

#include "data_dir.h"
#include "reference_server.h"
#include "session.h"
#include "test_plugin_completion.h"

namespace tvbase::cli {

int runDemo(const DemoOptions& options, std::ostream& out) {
    // Without --config: the sample the package installs beside the programs.
    const std::string path = options.configPath.empty()
                                 ? data_dir::dataFile("sample-config.json").string()
                                 : options.configPath;
    if (path.empty()) {
        std::cerr << "cannot find the sample configuration: the program's own path is unknown "
                     "(give one with --config)\n";
        return kExitUsage;
    }
    server::ServerConfig config;
    try {
        config = server::loadConfigFile(path);
        server::applyEnvironmentOverrides(config);
    } catch (const std::exception& e) {
        std::cerr << "cannot read the server configuration " << path << ": " << e.what() << "\n";
        return kExitUsage;
    }
    if (config.users.empty()) {
        std::cerr << "the configuration names no user to sign on with\n";
        return kExitUsage;
    }

    // The server's log lines go into the same output, marked, so the conversation
    // reads from both ends. Each is written whole, in one call.
    server::ReferenceServer referenceServer([&](const std::string& line) {
        if (options.json) return;
        const std::string marked = "    server: " + line + "\n";
        out.write(marked.data(), static_cast<std::streamsize>(marked.size()));
        out.flush();
    });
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
        out << "tvbase demo: reference server on " << referenceServer.endpoint() << " (" << path
            << ")\n"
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

}  // namespace tvbase::cli
