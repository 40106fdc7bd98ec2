#include "console.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "api_input.h"
#include "audit.h"
#include "json_reply.h"

namespace tvbase::web {

using nlohmann::json;

namespace {

constexpr const char* kCsrfHeader = "X-Tvbase-Csrf";
// Requests one session may have running or waiting at once: a page's few
// parallel reads, and not the handler threads of everyone else.
constexpr int kMaxCallsPerSession = 4;
// A server that stopped answering is tried again at most this often.
constexpr std::chrono::seconds kReconnectPause{5};

// After a failed send or receive the connection's state is unknown.
bool transportFailure(int32_t code) {
    const door::CodeFamily family = door::codeFamily(code);
    return family == door::CodeFamily::socket || family == door::CodeFamily::winsock;
}

// "12 h", "90 min", "45 s": the lifetime as an operator set it.
std::string lifetimeText(std::chrono::seconds lifetime) {
    const auto n = lifetime.count();
    if (n % 3600 == 0) return std::to_string(n / 3600) + " h";
    if (n % 60 == 0) return std::to_string(n / 60) + " min";
    return std::to_string(n) + " s";
}

}  // namespace

bool mayStartMultiHost(const ConsoleOptions& options, const std::string& user,
                       std::string* reason) {
    const auto& users = options.multiHostUsers;
    if (users.empty() || std::find(users.begin(), users.end(), user) != users.end()) return true;
    *reason = "the console's operator lets only some users start multi-host processing, and \"" +
              user + "\" is not one of them";
    return false;
}

Console::Console(ConsoleOptions options)
    : options_(std::move(options)),
      sessions_(options_.idleTimeout, options_.sessionLifetime),
      throttle_(options_.maxSignOnFailures, options_.maxUserSignOnFailures,
                options_.failureWindow) {
    // The server the sign-on page offers is always one it may reach.
    options_.servers.push_back({options_.defaultHost, options_.defaultPort});
}

Console::~Console() {
    closeAll();
}

void Console::closeAll() {
    for (auto& [session, connections] : sessions_.takeAll())
        endConnections(*session, connections, "log-out", "the console stops");
}

std::shared_ptr<WebSession> Console::sessionOf(const Request& req, bool* expired) {
    if (expired != nullptr) *expired = false;
    const std::string token = cookieValue(req.get_header_value("Cookie"), cookieName());
    if (!wellFormedToken(token)) return nullptr;
    return sessions_.find(token, expired);
}

const char* Console::cookieName() const {
    // Under TLS the prefix makes a browser refuse the cookie from anything but
    // this origin over HTTPS, with Path=/ and no Domain: no sibling site or
    // plain-HTTP page can plant or shadow it.
    return options_.tls ? "__Host-tvbase_session" : "tvbase_session";
}

void Console::refuseNoSession(const Request& req, Response& res, bool expired) {
    if (expired) {
        refuse(req, res, 401, "sessionExpired",
               "the session has reached the console's lifetime of " +
                   lifetimeText(options_.sessionLifetime) + " since its sign-on; sign on again");
    } else {
        refuse(req, res, 401, "notSignedOn", "not signed on, or the session has ended");
    }
}

bool Console::stateChangeAllowed(const Request& req, const WebSession* session) {
    // A cross-site form can send neither a custom header nor, under SameSite=Strict,
    // the cookie; a script of another origin could send the header only after a
    // CORS preflight that the console never answers.
    if (!req.has_header(kCsrfHeader)) return false;
    if (session != nullptr && !sameToken(req.get_header_value(kCsrfHeader), session->csrf))
        return false;
    // A page of another site that got the console's address under its own name
    // sends its own origin; "null" is a sandboxed frame or a redirect, never the
    // console's own pages.
    return originAllowed(req.get_header_value("Origin"), req.get_header_value("Host"),
                         options_.tls);
}

void Console::refuse(const Request& req, Response& res, int status,
                     const std::string& name, const std::string& meaning) {
    logRefusal(req.remote_addr, status, name, req.method + " " + logText(req.path) + ": " + meaning);
    sendConsoleError(res, status, name, meaning);
}

std::string Console::cookie(const std::string& value, bool expire) const {
    return std::string(cookieName()) + "=" + value + (expire ? "; Path=/; Max-Age=0" : "; Path=/") +
           "; HttpOnly; SameSite=Strict" + (options_.tls ? "; Secure" : "");
}

int Console::libraryFailure(WebSession* s, ServerConnection& c, int32_t code, uint8_t flags,
                            Response& res) {
    const bool signingOn = s == nullptr;
    const std::string server = "the server at " + serverText(c.host, c.port);
    std::string meaning = door::describeResultCode(code);
    if (code == door::kTimedOut) {
        meaning = server + " did not answer within " +
                  std::to_string(options_.serverTimeoutSeconds) + " s";
    } else if (!signingOn && transportFailure(code)) {
        // A server ends a session it finds idle after its own idle time, which
        // may be shorter than the console's: the operator reads that here.
        meaning = server + " closed the session's connection (" + meaning +
                  "); a server also ends idle sessions, after its own idle time, which may be "
                  "shorter than the console's " + std::to_string(options_.idleTimeout.count()) +
                  " s";
    }
    json error = {{"code", code},
                  {"name", std::string(door::resultCodeName(code))},
                  {"meaning", meaning}};
    int status = 502;
    if (code == door::kTimedOut)
        status = 504;
    else if (signingOn && !transportFailure(code)) status = 401;
    else if (code == door::kNoMemory)
        status = 500;
    json doc = {{"error", error}};
    if (!signingOn) {
        if ((flags & worker::kConnectionGone) != 0 || !c.open()) {
            endConnection(*s, c, doc, res, code, "the server refused or lost the connection");
        } else if ((flags & worker::kServerLost) != 0) {
            // After a failed send or receive the connection's state is unknown:
            // the worker gave it up, and the next call connects again.
            markNotAnswering(*s, c, error);
            doc["serverAnswering"] = false;
        }
    }
    sendJson(res, status, doc);
    return status;
}

void Console::endConnection(WebSession& s, ServerConnection& c, json& doc, Response& res,
                            std::optional<int32_t> code, const char* reason) {
    c.worker.reset();
    bool sessionEnded = false;
    sessions_.removeConnection(s, c.id, &sessionEnded);
    AuditEntry entry = auditEntry(s, c, code);
    entry.extra.emplace_back("reason", std::string(reason));
    logAudit("warn", "server removed", entry);
    doc["serverEnded"] = true;
    if (sessionEnded) {
        doc["sessionEnded"] = true;
        res.set_header("Set-Cookie", cookie("", true));
    }
}

void Console::markNotAnswering(WebSession& s, ServerConnection& c, const json& error) {
    ServerConnection::State state = c.state();
    const bool was = state.answering;
    state.answering = false;
    state.error = error;
    state.lastAttempt = std::chrono::steady_clock::now();
    c.setState(std::move(state));
    if (was) {
        logAudit("warn", "server not answering",
                 auditEntry(s, c, error.value("code", json()).is_number_integer()
                                      ? std::optional<int32_t>(error["code"].get<int32_t>())
                                      : std::nullopt));
    }
}

std::shared_ptr<WebSession> Console::signedOnSession(const Request& req, Response& res,
                                                     bool changesState) {
    bool expired = false;
    auto session = sessionOf(req, &expired);
    if (!session) {
        refuseNoSession(req, res, expired);
        return nullptr;
    }
    if (changesState && !stateChangeAllowed(req, session.get())) {
        refuse(req, res, 403, "forbidden",
               "the request lacks the console's " + std::string(kCsrfHeader) +
                   " token, or comes from another site");
        return nullptr;
    }
    return session;
}

void Console::withConnection(const Request& req, Response& res, bool changesState, Needs needs,
                             const Handler& body) {
    int id = 0;
    const size_t given = req.params.count("server");
    if (given > 1 || (given == 1 && !parseServerId(req.get_param_value("server"), &id)))
        return sendConsoleError(res, 400, "badInput",
                                "server must be the id of one of the session's servers");
    const auto session = signedOnSession(req, res, changesState);
    if (!session) return;
    const auto connection = sessions_.connection(*session, id);
    if (!connection)
        return sendConsoleError(res, 404, "noSuchServer",
                                "this session holds no server of id " + std::to_string(id));
    // A connection's calls run one at a time on its worker, and each request
    // holds a handler thread while it waits for its turn: a connection may hold
    // only a few, so that a slow job server, or a browser firing requests at
    // one session, cannot take the threads every other session needs.
    if (connection->callsHeld.fetch_add(1) >= kMaxCallsPerSession) {
        --connection->callsHeld;
        refuse(req, res, 503, "sessionBusy",
               "this session already has " + std::to_string(kMaxCallsPerSession) +
                   " requests under way on that server; try again when they have been answered");
        return;
    }
    struct Held {
        std::atomic<int>& count;
        ~Held() { --count; }
    } held{connection->callsHeld};
    std::lock_guard call(connection->call);
    if (!connection->open()) {
        sendConsoleError(res, 404, "noSuchServer", "that server's connection has ended");
        return;
    }
    if (needs == Needs::server && !connection->state().answering &&
        !reconnected(*session, *connection, res))
        return;
    body(*session, *connection, res);
}

bool Console::reconnected(WebSession& s, ServerConnection& c, Response& res) {
    ServerConnection::State state = c.state();
    const auto now = std::chrono::steady_clock::now();
    if (now - state.lastAttempt < kReconnectPause) {
        const json last = state.error.is_object() ? state.error : json::object();
        const std::string lastName = last.value("name", std::string());
        json doc = {{"error",
                     {{"code", last.value("code", json())},
                      {"name", "notAnswering"},
                      {"meaning", "the server at " + serverText(c.host, c.port) +
                                      " is not answering (" + lastName +
                                      (lastName.empty() ? "" : ": ") +
                                      last.value("meaning", std::string()) +
                                      "); the console tries it again at the next call " +
                                      "from 5 s after its last attempt"}}},
                    {"serverAnswering", false}};
        sendJson(res, 503, doc);
        return false;
    }
    state.lastAttempt = now;
    c.setState(state);
    worker::Call again;
    again.op = worker::Op::reconnect;
    if (relay(&s, c, again, res) != 200) return false;
    state.server = json::parse(res.body, nullptr, false);
    state.answering = true;
    state.error = nullptr;
    c.setState(std::move(state));
    logAudit("info", "server answering", auditEntry(s, c, 0));
    res = Response();
    return true;
}

json Console::serverDocument(const WebSession& s, const ServerConnection& c) const {
    json doc = c.state().server;
    doc["id"] = c.id;
    doc["csrfToken"] = s.csrf;
    doc["idleTimeoutSeconds"] = options_.idleTimeout.count();
    doc["lifetimeSeconds"] = options_.sessionLifetime.count();
    std::string refusal;
    const bool may = mayStartMultiHost(options_, c.user, &refusal);
    doc["mayStartMultiHost"] = may;
    if (!may) doc["multiHostRefusal"] = refusal;
    return doc;
}

std::chrono::steady_clock::duration Console::callLimit() const {
    return std::chrono::seconds(options_.serverTimeoutSeconds) + std::chrono::seconds(2);
}

int Console::relay(WebSession* s, ServerConnection& c, const worker::Call& call, Response& res,
                   int32_t* failureCode) {
    worker::Answer answer;
    switch (c.worker->call(call, c.callLimit, &answer)) {
        case WorkerLink::Outcome::answered: {
            if (call.op == worker::Op::signOn)
                c.reachedSignOn = (answer.flags & worker::kSignOnReached) != 0;
            if (answer.status >= 400) {
                // A library call's failure, in the words of this server.
                const json doc = json::parse(answer.document, nullptr, false);
                if (doc.is_object() && doc.contains("error") && doc["error"].is_object() &&
                    doc["error"].value("code", json()).is_number_integer()) {
                    const int32_t code = doc["error"]["code"].get<int32_t>();
                    if (failureCode != nullptr) *failureCode = code;
                    return libraryFailure(s, c, code, answer.flags, res);
                }
            }
            res.status = answer.status;
            res.set_content(std::move(answer.document), "application/json; charset=utf-8");
            if (!c.open() && s != nullptr) {
                json ignored;
                endConnection(*s, c, ignored, res, std::nullopt, "the worker ended");
            }
            return res.status;
        }
        case WorkerLink::Outcome::missedDeadline:
            if (failureCode != nullptr) *failureCode = door::kTimedOut;
            return libraryFailure(s, c, door::kTimedOut, worker::kConnectionGone, res);
        case WorkerLink::Outcome::failed:
            break;
    }
    json doc = {{"error",
                 {{"code", nullptr},
                  {"name", "workerFailed"},
                  {"meaning", "the connection's worker ended"}}}};
    if (s != nullptr) endConnection(*s, c, doc, res, std::nullopt, "the worker ended");
    sendJson(res, 502, doc);
    return 502;
}

}  // namespace tvbase::web
