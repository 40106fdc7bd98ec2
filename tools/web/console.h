// The console's web application: the JSON API under /api/, the static pages,
// the browser sessions and their server connections.
//
// Every browser session owns one client conversation (tools/client) with a
// server, opened at sign-on and closed at log-out or after the idle time. Calls
// on one connection follow each other (a per-session lock); the conversation
// keeps each list's Count and Data calls, and the sign-ons, apart from every
// other session's, as the library's process-wide state needs.
//
// The rooms: routes.cpp (what answers which path), sign_on.cpp (the session
// resource: sign-on and sign-off), queries.cpp (one handler per resource read
// or started on the server), session_store (the sessions and their reaper),
// sign_on_throttle, static_files, json_reply, session_token.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api_input.h"
#include "client/session.h"
#include "request_policy.h"
#include "session_store.h"
#include "sign_on_throttle.h"
#include "static_files.h"
#include "tvbase.h"
#include "tvbase_door.h"

namespace tvbase::web {

struct ConsoleOptions {
    std::string defaultHost = "127.0.0.1";
    uint16_t defaultPort = door::kDefaultPort;
    std::string defaultUser;
    bool tls = false;
    std::chrono::seconds idleTimeout{900};
    int serverTimeoutSeconds = 15;  // each wait for the job server
    int maxSignOnFailures = 5;      // per address and user within the window
    int maxUserSignOnFailures = 20;  // per user, from every address, within the window
    std::chrono::seconds failureWindow{60};
    size_t maxSessions = 256;
    size_t maxSessionsPerAddress = 32;
    std::chrono::seconds sessionLifetime{12 * 3600};
    // The names a browser may call the console by (its Host header); a request
    // for any other name is refused.
    std::vector<std::string> names = defaultNames("127.0.0.1");
    // The job servers a sign-on may reach beside the default server. Any
    // other gets the same refusal at once, so that the sign-on form scans no port.
    std::vector<ServerTarget> servers;
};

class Console {
  public:
    explicit Console(ConsoleOptions options);
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // Reads every asset of `dir` (no subfolders) into memory; false with a
    // message when the folder holds no index.html.
    bool loadAssets(const std::filesystem::path& dir, std::string* error) {
        return files_.load(dir, error);
    }
    void install(httplib::Server& server);
    // The fuzz harness stands in for the connect so that no input reaches the
    // network.
    void setConnector(client::Connector connector) { connector_ = std::move(connector); }
    // Ends every session (log-out and close); the program calls it on its way out.
    void closeAll();
    size_t sessionCount() { return sessions_.size(); }

  private:
    using Handler = std::function<void(WebSession&, httplib::Response&)>;

    // routes.cpp
    void installApi(httplib::Server& server);
    // sign_on.cpp
    void signOn(const httplib::Request& req, httplib::Response& res);
    bool signOnRefused(const httplib::Request& req, bool parsed, const std::string& error,
                       const SignOnInput& input, httplib::Response& res);
    void signOff(const httplib::Request& req, httplib::Response& res);
    // queries.cpp, one for each resource
    void config(httplib::Response& res);
    void server(WebSession& s, httplib::Response& res);
    void environment(WebSession& s, httplib::Response& res);
    void webServer(WebSession& s, httplib::Response& res);
    void hostDefinitions(WebSession& s, httplib::Response& res);
    void hosts(const httplib::Request& req, httplib::Response& res);
    void multiHost(const httplib::Request& req, httplib::Response& res);

    std::shared_ptr<WebSession> sessionOf(const httplib::Request& req, bool* expired = nullptr);
    const char* cookieName() const;
    // 401: no session, or (expired) one past its lifetime, in words that say which.
    void refuseNoSession(const httplib::Request& req, httplib::Response& res, bool expired);
    // An answer of the console's own refusal, logged with the browser's address.
    void refuse(const httplib::Request& req, httplib::Response& res, int status,
                const std::string& name, const std::string& meaning);
    // The CSRF rule for a request that changes state.
    bool stateChangeAllowed(const httplib::Request& req, const WebSession* session);
    // Runs body on the request's session, under its lock, when it is signed on.
    void withSession(const httplib::Request& req, httplib::Response& res, bool changesState,
                     const Handler& body);
    // A failed library call: the error document, and the session closed when the
    // connection can no longer be trusted.
    // host and port name the server in the words of a time-out or a close.
    // The status sent.
    int libraryFailure(WebSession* session, int32_t code, const std::string& host, uint16_t port,
                        bool signingOn, httplib::Response& res);
    nlohmann::json serverDocument(const WebSession& s) const;
    std::string cookie(const std::string& value, bool expire) const;

    ConsoleOptions options_;
    client::Connector connector_;
    StaticFiles files_;
    SessionStore sessions_;
    SignOnThrottle throttle_;
};

}  // namespace tvbase::web
