#include "console.h"

#include <nlohmann/json.hpp>

#include "api_input.h"
#include "json_reply.h"

namespace tvbase::web {

using nlohmann::json;

namespace {

constexpr const char* kCookieName = "tvbase_session";
constexpr const char* kCsrfHeader = "X-Tvbase-Csrf";

}  // namespace

Console::Console(ConsoleOptions options)
    : options_(std::move(options)),
      sessions_(options_.idleTimeout),
      throttle_(options_.maxSignOnFailures, options_.failureWindow) {}

Console::~Console() {
    closeAll();
}

void Console::closeAll() {
    for (auto& session : sessions_.takeAll()) session->end(true);
}

std::shared_ptr<WebSession> Console::sessionOf(const Request& req) {
    const std::string token = cookieValue(req.get_header_value("Cookie"), kCookieName);
    if (!wellFormedToken(token)) return nullptr;
    return sessions_.find(token);
}

bool Console::stateChangeAllowed(const Request& req, const WebSession* session) {
    // A cross-site form can send neither a custom header nor, under SameSite=Strict,
    // the cookie; a script of another origin could send the header only after a
    // CORS preflight that the console never answers.
    if (!req.has_header(kCsrfHeader)) return false;
    if (session != nullptr && !sameToken(req.get_header_value(kCsrfHeader), session->csrf))
        return false;
    const std::string origin = req.get_header_value("Origin");
    if (!origin.empty() && origin != "null") {
        const std::string host = req.get_header_value("Host");
        if (origin != "http://" + host && origin != "https://" + host) return false;
    }
    return true;
}

std::string Console::cookie(const std::string& value, bool expire) const {
    return std::string(kCookieName) + "=" + value + (expire ? "; Path=/; Max-Age=0" : "; Path=/") +
           "; HttpOnly; SameSite=Strict" + (options_.tls ? "; Secure" : "");
}

std::chrono::steady_clock::duration Console::callLimit() const {
    return std::chrono::seconds(options_.serverTimeoutSeconds) + std::chrono::seconds(2);
}

void Console::relay(WebSession& s, const worker::Call& call, Response& res) {
    worker::Answer answer;
    switch (s.worker->call(call, s.callLimit, &answer)) {
        case WorkerLink::Outcome::answered:
            res.status = answer.status;
            res.set_content(std::move(answer.document), "application/json; charset=utf-8");
            if (!s.open()) sessions_.remove(s.id);
            return;
        case WorkerLink::Outcome::missedDeadline:
            sessions_.remove(s.id);
            sendJson(res, 504,
                     {{"error",
                       {{"code", door::kTimedOut},
                        {"name", std::string(door::resultCodeName(door::kTimedOut))},
                        {"meaning", door::describeResultCode(door::kTimedOut)}}},
                      {"sessionEnded", true}});
            return;
        case WorkerLink::Outcome::failed:
            sessions_.remove(s.id);
            sendJson(res, 502,
                     {{"error",
                       {{"code", nullptr},
                        {"name", "workerFailed"},
                        {"meaning", "the session's worker ended"}}},
                      {"sessionEnded", true}});
            return;
    }
}

void Console::withSession(const Request& req, Response& res, bool changesState,
                          const Handler& body) {
    const auto session = sessionOf(req);
    if (!session) {
        sendConsoleError(res, 401, "notSignedOn", "not signed on, or the session has ended");
        return;
    }
    if (changesState && !stateChangeAllowed(req, session.get())) {
        sendConsoleError(res, 403, "forbidden",
                         "the request lacks the console's " + std::string(kCsrfHeader) +
                             " token");
        return;
    }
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
    return doc;
}

}  // namespace tvbase::web
