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
    for (auto& session : sessions_.takeAll()) {
        const std::optional<int32_t> code = session->end(true);
        AuditEntry entry = auditOf(*session, code);
        entry.extra.emplace_back("reason", std::string("the console stops"));
        logAudit("info", "log-out", entry);
    }
}

AuditEntry Console::auditOf(const WebSession& s, std::optional<int32_t> code) const {
    return {s.peer, s.user, serverText(s.host, s.port), code, s.serial, 1, {}};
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

int Console::libraryFailure(WebSession* session, int32_t code, const std::string& host,
                             uint16_t port, bool signingOn, Response& res) {
    const bool v6 = host.find(':') != std::string::npos;
    const std::string server = "the server at " + (v6 ? "[" + host + "]" : host) + ":" +
                               std::to_string(port);
    std::string meaning = door::describeResultCode(code);
    if (code == door::kTimedOut) {
        meaning = server + " did not answer within " +
                  std::to_string(options_.serverTimeoutSeconds) + " s";
    } else if (session != nullptr && transportFailure(code)) {
        // A server ends a session it finds idle after its own idle time, which
        // may be shorter than the console's: the operator reads that here.
        meaning = server + " closed the session's connection (" + meaning +
                  "); a server also ends idle sessions, after its own idle time, which may be "
                  "shorter than the console's " + std::to_string(options_.idleTimeout.count()) +
                  " s: sign on again";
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
    // After a failed send or receive the connection's state is unknown: a late
    // answer would be read as the next one's. The session ends with it.
    if (session != nullptr && (transportFailure(code) || !session->open())) {
        session->worker.reset();
        sessions_.remove(session->id);
        doc["sessionEnded"] = true;
    }
    sendJson(res, status, doc);
    return status;
}

void Console::withSession(const Request& req, Response& res, bool changesState,
                          const Handler& body) {
    bool expired = false;
    const auto session = sessionOf(req, &expired);
    if (!session) {
        refuseNoSession(req, res, expired);
        return;
    }
    if (changesState && !stateChangeAllowed(req, session.get())) {
        refuse(req, res, 403, "forbidden",
               "the request lacks the console's " + std::string(kCsrfHeader) +
                   " token, or comes from another site");
        return;
    }
    // A session's calls run one at a time on its worker, and each request
    // holds a handler thread while it waits for its turn: a session may hold
    // only a few, so that a slow job server, or a browser firing requests at
    // one session, cannot take the threads every other session needs.
    if (session->callsHeld.fetch_add(1) >= kMaxCallsPerSession) {
        --session->callsHeld;
        refuse(req, res, 503, "sessionBusy",
               "this session already has " + std::to_string(kMaxCallsPerSession) +
                   " requests under way; try again when they have been answered");
        return;
    }
    struct Held {
        std::atomic<int>& count;
        ~Held() { --count; }
    } held{session->callsHeld};
    std::lock_guard call(session->call);
    if (!session->open()) {
        sendConsoleError(res, 401, "notSignedOn", "not signed on, or the session has ended");
        return;
    }
    body(*session, res);
}

json Console::serverDocument(const WebSession& s) const {
    json doc = s.server;
    doc["csrfToken"] = s.csrf;
    doc["idleTimeoutSeconds"] = options_.idleTimeout.count();
    doc["lifetimeSeconds"] = options_.sessionLifetime.count();
    std::string refusal;
    const bool may = mayStartMultiHost(options_, s.user, &refusal);
    doc["mayStartMultiHost"] = may;
    if (!may) doc["multiHostRefusal"] = refusal;
    return doc;
}

std::chrono::steady_clock::duration Console::callLimit() const {
    return std::chrono::seconds(options_.serverTimeoutSeconds) + std::chrono::seconds(2);
}

int Console::relay(WebSession& s, const worker::Call& call, bool signingOn, Response& res,
                   int32_t* failureCode) {
    WebSession* const session = signingOn ? nullptr : &s;
    worker::Answer answer;
    switch (s.worker->call(call, s.callLimit, &answer)) {
        case WorkerLink::Outcome::answered: {
            if (call.op == worker::Op::signOn)
                s.reachedSignOn = (answer.flags & worker::kSignOnReached) != 0;
            if (answer.status >= 400) {
                // A library call's failure, in the words of this server.
                const json doc = json::parse(answer.document, nullptr, false);
                if (doc.is_object() && doc.contains("error") && doc["error"].is_object() &&
                    doc["error"].value("code", json()).is_number_integer()) {
                    const int32_t code = doc["error"]["code"].get<int32_t>();
                    if (failureCode != nullptr) *failureCode = code;
                    return libraryFailure(session, code, s.host, s.port, signingOn, res);
                }
            }
            res.status = answer.status;
            res.set_content(std::move(answer.document), "application/json; charset=utf-8");
            if (!s.open() && session != nullptr) sessions_.remove(s.id);
            return res.status;
        }
        case WorkerLink::Outcome::missedDeadline:
            if (failureCode != nullptr) *failureCode = door::kTimedOut;
            return libraryFailure(session, door::kTimedOut, s.host, s.port, signingOn, res);
        case WorkerLink::Outcome::failed:
            break;
    }
    if (session != nullptr) sessions_.remove(s.id);
    json doc = {{"error",
                 {{"code", nullptr},
                  {"name", "workerFailed"},
                  {"meaning", "the session's worker ended"}}}};
    if (session != nullptr) doc["sessionEnded"] = true;
    sendJson(res, 502, doc);
    return 502;
}

}  // namespace tvbase::web
