// The console's web application: the JSON API under /api/, the static pages,
// the browser sessions and their server connections.
//
// A browser session holds one to eight server connections, each with its own
// worker process (session_worker.h) that holds its client conversation
// (tools/client) with one server, started at its sign-on and ended at its
// log-out, or with the session at its log-out, its idle time or its lifetime.
// Calls on one connection follow each other (a per-connection lock); the
// library's process-wide list state is then the worker's alone, and no
// connection waits on another's server. A server that stops answering leaves
// its connection in the session, not answering, reconnected by a later call.
//
// The rooms: routes.cpp (what answers which path), sign_on.cpp (the session
// resource: sign-on and sign-off), servers.cpp (the connections of a session:
// added, listed, removed), queries.cpp (one handler per resource read or
// started on the server), console.cpp (the session and connection rules every
// route shares: CSRF, the call lock, the relay to a worker, failures and
// reconnects), session_store (the sessions, their connections and their
// reaper), sign_on_throttle, static_files, json_reply, session_token.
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
    using Handler = std::function<void(WebSession&, ServerConnection&, Response&)>;
    // What a route needs of the connection it runs on.
    enum class Needs {
        document,  // only what the console holds: no call on the job server
        server,    // a call on the job server (a connection not answering is reconnected first)
    };

    // routes.cpp
    // A Host that is missing, doubled or not one of the console's names:
    // refused, true.
    bool refusedHost(const Request& req, Response& res);
    void route(const Request& req, Response& res);
    void routeApi(const Request& req, Response& res);
    // sign_on.cpp
    void signOn(const Request& req, Response& res);
    // The refusals before anything reaches the server, for a sign-on (session
    // null) or a server added to a session; true when one was sent.
    bool signOnRefused(const Request& req, bool parsed, const std::string& error,
                       const SignOnInput& input, WebSession* session, Response& res);
    // The caps on workers: a place reserved (false), or the refusal sent.
    bool placeRefused(const Request& req, WebSession* session, Response& res);
    // A worker signed on to input's server, on a place already reserved; null
    // when the sign-on failed (answered, the place and the throttle given back).
    std::shared_ptr<ServerConnection> startConnection(const Request& req, SignOnInput& input,
                                                      WebSession* session, Response& res);
    void signOff(const Request& req, Response& res);
    // servers.cpp: the connections of a browser session
    void addServer(const Request& req, Response& res);
    void listServers(const Request& req, Response& res);
    void removeServer(const Request& req, Response& res, const std::string& idText);
    // health.cpp: /livez and /readyz, for a load balancer or a supervisor
    void health(const Request& req, Response& res);
    // queries.cpp, one for each resource
    void config(Response& res);
    void server(WebSession& s, ServerConnection& c, Response& res);
    void environment(WebSession& s, ServerConnection& c, Response& res);
    void webServer(WebSession& s, ServerConnection& c, Response& res);
    void hostDefinitions(WebSession& s, ServerConnection& c, Response& res);
    void hostCounts(WebSession& s, ServerConnection& c, Response& res);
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
    // The request's session when it is signed on and (changesState) the CSRF
    // rule holds; else null, answered.
    std::shared_ptr<WebSession> signedOnSession(const Request& req, Response& res,
                                                bool changesState);
    // Runs body on the connection the request's ?server= names (none: the
    // session's lowest id), under its lock, when the session is signed on.
    void withConnection(const Request& req, Response& res, bool changesState, Needs needs,
                        const Handler& body);
    // A connection not answering: reconnected (true), or the call answered at
    // once (within 5 s of the last attempt) or with the reconnect's failure.
    bool reconnected(WebSession& s, ServerConnection& c, Response& res);
    // One call on the connection's worker, its answer sent on (session null
    // while it signs on). A failure is answered as libraryFailure does;
    // failureCode (when given) then holds its result code. The status sent.
    int relay(WebSession* s, ServerConnection& c, const worker::Call& call, Response& res,
              int32_t* failureCode = nullptr);
    // How long the front waits for a worker: the worker's own deadline, and a
    // little for it to answer that it passed.
    std::chrono::steady_clock::duration callLimit() const;
    // A failed library call: the error document, and the connection marked not
    // answering (the server stopped answering) or ended (its worker is gone).
    // The status sent.
    int libraryFailure(WebSession* s, ServerConnection& c, int32_t code, uint8_t flags,
                       Response& res);
    // The connection taken out of its session (the session ended with its
    // last), its worker ended without a log-out; doc says so.
    void endConnection(WebSession& s, ServerConnection& c, nlohmann::json& doc, Response& res,
                       std::optional<int32_t> code, const char* reason);
    void markNotAnswering(WebSession& s, ServerConnection& c, const nlohmann::json& error);
    nlohmann::json serverDocument(const WebSession& s, const ServerConnection& c) const;
    std::string cookie(const std::string& value, bool expire) const;

    ConsoleOptions options_;
    StaticFiles files_;
    SessionStore sessions_;
    SignOnThrottle throttle_;
    ServerReach reach_;
    std::atomic<uint64_t> serials_{0};
};

}  // namespace tvbase::web
