// The session resource: POST /api/session signs on (connect, sign-on, a new
// browser session with its cookie and CSRF token), DELETE signs off.
#include <nlohmann/json.hpp>

#include "api_input.h"
#include "console.h"
#include "json_reply.h"
#include "session_token.h"

namespace tvbase::web {

using nlohmann::json;

namespace {
constexpr size_t kMaxSessions = 256;
constexpr const char* kCsrfHeader = "X-Tvbase-Csrf";
}  // namespace

// The refusals before anything reaches the server, in the order they are
// checked; true when one was sent.
bool Console::signOnRefused(const Request& req, bool parsed, const std::string& error,
                            Response& res) {
    if (!stateChangeAllowed(req, nullptr)) {
        sendConsoleError(res, 403, "forbidden",
                         "the request lacks the console's " + std::string(kCsrfHeader) + " header");
        return true;
    }
    int retryAfter = 0;
    if (throttle_.throttled(req.remote_addr, &retryAfter)) {
        res.set_header("Retry-After", std::to_string(retryAfter));
        sendConsoleError(res, 429, "throttled",
                         "too many failed sign-ons from this address; try again in " +
                             std::to_string(retryAfter) + " s");
        return true;
    }
    if (!parsed) {
        sendConsoleError(res, 400, "badInput", error);
        return true;
    }
    if (sessions_.size() >= kMaxSessions) {
        sendConsoleError(res, 503, "tooManySessions",
                         "the console holds as many sessions as it takes; try again later");
        return true;
    }
    return false;
}

void Console::signOn(const Request& req, Response& res) {
    SignOnInput input;
    std::string error;
    const bool parsed = parseSignOnBody(req.body, &input, &error);
    // The body held the password; nothing of it stays in the request.
    auto& body = const_cast<std::string&>(req.body);
    door::wipe(body.data(), body.size());
    if (signOnRefused(req, parsed, error, res)) return;
    // A new sign-on from a browser that still holds a session ends that one.
    if (auto old = sessionOf(req)) {
        sessions_.remove(old->id);
        old->end(true);
    }

    auto session = std::make_shared<WebSession>();
    session->callLimit = callLimit();
    std::string startError;
    session->worker = WorkerLink::start(options_.workers, &startError);
    if (!session->worker) {
        door::wipe(input.password.data(), input.password.size());
        sendConsoleError(res, 503, "noWorker", startError);
        return;
    }
    worker::Call call;
    call.op = worker::Op::signOn;
    call.host = input.host;
    call.port = input.port;
    call.user = input.user;
    call.password.swap(input.password);
    call.timeoutMs = static_cast<uint32_t>(options_.serverTimeoutSeconds) * 1000;
    relay(*session, call, res);
    door::wipe(call.password.data(), call.password.size());
    if (res.status != 200 || !session->open()) {
        throttle_.recordFailure(req.remote_addr);
        // Not a session's failure: nothing to tell the browser has ended.
        if (nlohmann::json doc = nlohmann::json::parse(res.body, nullptr, false);
            doc.is_object() && doc.erase("sessionEnded") > 0)
            sendJson(res, res.status, doc);
        return;
    }
    session->server = json::parse(res.body, nullptr, false);
    if (!session->server.is_object()) {
        sendConsoleError(res, 502, "workerFailed", "the session's worker answered no document");
        return;
    }
    session->id = randomToken();
    session->csrf = randomToken();
    sessions_.add(session);
    res.set_header("Set-Cookie", cookie(session->id, false));
    sendJson(res, 200, serverDocument(*session));
}

void Console::signOff(const Request& req, Response& res) {
    const auto session = sessionOf(req);
    if (!session) {
        sendConsoleError(res, 401, "notSignedOn", "not signed on, or the session has ended");
        return;
    }
    if (!stateChangeAllowed(req, session.get())) {
        sendConsoleError(res, 403, "forbidden",
                         "the request lacks the console's " + std::string(kCsrfHeader) + " token");
        return;
    }
    sessions_.remove(session->id);
    json doc = {{"loggedOut", true}};
    {
        std::lock_guard call(session->call);
        if (session->open()) {
            worker::Call bye;
            bye.op = worker::Op::logout;
            Response answer;
            relay(*session, bye, answer);
            if (json said = json::parse(answer.body, nullptr, false); said.is_object()) {
                if (said.contains("loggedOut")) {
                    doc = said;
                } else {
                    doc["loggedOut"] = false;
                }
            }
            session->worker.reset();
        }
    }
    // The browser forgets the cookie too.
    res.set_header("Set-Cookie", cookie("", true));
    sendJson(res, 200, doc);
}

}  // namespace tvbase::web
