// The console's web application: the JSON API under /api/, the static pages,
// the browser sessions and their server connections.
//
// Every browser session owns one worker process (session_worker.h) that holds
// its client conversation (tools/client) with a server, started at sign-on and
// ended at log-out or after the idle time. Calls on one connection follow each
// other (a per-session lock); the library's process-wide list state is then
// the worker's alone, and no session waits on another's server.
//
// The rooms: routes.cpp (what answers which path), sign_on.cpp (the session
// resource: sign-on and sign-off), queries.cpp (one handler per resource read
// or started on the server), session_store (the sessions and their reaper),
// sign_on_throttle, static_files, json_reply, session_token.
#pragma once

#include "http_message.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api_input.h"
#include "audit.h"
#include "health.h"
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
    int serverTimeoutSeconds = 15;  // each call on the job server, as a whole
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
    WorkerLaunch workers;
    // The users who may start multi-host processing; empty: every signed-on user.
    std::vector<std::string> multiHostUsers;
    // The words the pages show for state codes 0, 1 and 2.
    std::array<std::string, 3> stateWords{kStateWords[0], kStateWords[1], kStateWords[2]};
};

// Whether user may start multi-host processing; when not, *reason says why.
bool mayStartMultiHost(const ConsoleOptions& options, const std::string& user,
                       std::string* reason);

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
    // Answers one request (routes.cpp); called on any of the front's threads.
    void handle(const Request& req, Response& res);
    // The answer to a request the front refused itself, with the headers every
    // answer carries.
    void answerRefusal(int status, const std::string& path, const std::string& peer,
                       Response& res);
    // The fuzz harness stands in for the connect so that no input reaches the
    // network.
    // Its workers are then threads of this process.
    void setConnector(client::Connector connector) {
        options_.workers.inProcessConnector = std::move(connector);
    }
    // Ends every session (log-out and close); the program calls it on its way out.
    void closeAll();
    size_t sessionCount() { return sessions_.size(); }

  private:
    using Handler = std::function<void(WebSession&, Response&)>;

    // routes.cpp
    // A Host that is missing, doubled or not one of the console's names:
    // refused, true.
    bool refusedHost(const Request& req, Response& res);
    void route(const Request& req, Response& res);
    void routeApi(const Request& req, Response& res);
    // sign_on.cpp
    void signOn(const Request& req, Response& res);
    bool signOnRefused(const Request& req, bool parsed, const std::string& error,
                       const SignOnInput& input, Response& res);
    void signOff(const Request& req, Response& res);
    // health.cpp: /livez and /readyz, for a load balancer or a supervisor
    void health(const Request& req, Response& res);
    // queries.cpp, one for each resource
    void config(Response& res);
    void server(WebSession& s, Response& res);
    void environment(WebSession& s, Response& res);
    void webServer(WebSession& s, Response& res);
    void hostDefinitions(WebSession& s, Response& res);
    void hosts(const Request& req, Response& res);
    void multiHost(const Request& req, Response& res);

    std::shared_ptr<WebSession> sessionOf(const Request& req, bool* expired = nullptr);
    const char* cookieName() const;
    // 401: no session, or (expired) one past its lifetime, in words that say which.
    void refuseNoSession(const Request& req, Response& res, bool expired);
    // An answer of the console's own refusal, logged with the browser's address.
    void refuse(const Request& req, Response& res, int status,
                const std::string& name, const std::string& meaning);
    // The CSRF rule for a request that changes state.
    bool stateChangeAllowed(const Request& req, const WebSession* session);
    // Runs body on the request's session, under its lock, when it is signed on.
    void withSession(const Request& req, Response& res, bool changesState,
                     const Handler& body);
    // One call on the session's worker, its answer sent on; the session ends
    // when the worker says its connection is gone, misses its deadline (504)
    // or fails.
    // A failure is answered as libraryFailure does; failureCode (when given)
    // then holds its result code. The status sent.
    int relay(WebSession& s, const worker::Call& call, bool signingOn, Response& res,
              int32_t* failureCode = nullptr);
    // How long the front waits for a worker: the worker's own deadline, and a
    // little for it to answer that it passed.
    std::chrono::steady_clock::duration callLimit() const;
    // A failed library call: the error document, and the session closed when the
    // connection can no longer be trusted.
    // host and port name the server in the words of a time-out or a close.
    // The status sent.
    int libraryFailure(WebSession* session, int32_t code, const std::string& host, uint16_t port,
                        bool signingOn, Response& res);
    nlohmann::json serverDocument(const WebSession& s) const;
    // The trail's entry for an event on the session's connection.
    AuditEntry auditOf(const WebSession& s, std::optional<int32_t> code) const;
    std::string cookie(const std::string& value, bool expire) const;

    ConsoleOptions options_;
    StaticFiles files_;
    SessionStore sessions_;
    SignOnThrottle throttle_;
    ServerReach reach_;
    std::atomic<uint64_t> serials_{0};
};

}  // namespace tvbase::web
