// The session resource: POST /api/session signs on (connect, sign-on, a new
// browser session with its cookie and CSRF token and its first server
// connection), DELETE signs off from every server of the session.
#include <nlohmann/json.hpp>

#include "api_input.h"
#include "audit.h"
#include "console.h"
#include "json_reply.h"
#include "session_token.h"

namespace tvbase::web {

using nlohmann::json;

namespace {
constexpr const char* kCsrfHeader = "X-Tvbase-Csrf";

// How a failed sign-on counts toward the throttle: only a password the server
// checked and refused is a guess; a refused port, an unknown host or a
// time-out says nothing about the password.
SignOnThrottle::Outcome outcomeOf(int32_t code) {
    return door::codeFamily(code) == door::CodeFamily::server || code == door::kSignOnRefused
               ? SignOnThrottle::Outcome::refused
               : SignOnThrottle::Outcome::notChecked;
}
}  // namespace

// A place for one more worker, or the refusal that says which cap is full.
bool Console::placeRefused(const Request& req, WebSession* session, Response& res) {
    switch (sessions_.reserve(req.remote_addr, session, options_.maxSessions,
                              options_.maxSessionsPerAddress)) {
        case SessionStore::Refusal::none:
            return false;
        case SessionStore::Refusal::perSession:
            refuse(req, res, 503, "tooManyServers",
                   "this session holds as many servers as one session may (" +
                       std::to_string(kMaxServersPerSession) + "); remove one first");
            break;
        case SessionStore::Refusal::perPeer:
            refuse(req, res, 503, "tooManySessions",
                   "this address holds as many sessions as the console gives one address; log "
                   "one out or try again later");
            break;
        case SessionStore::Refusal::total:
            refuse(req, res, 503, "tooManySessions",
                   "the console holds as many sessions as it takes; try again later");
            break;
    }
    return true;
}

// The refusals before anything reaches the server, in the order they are
// checked; true when one was sent. On false the caller holds a place in the
// store and in the throttle.
bool Console::signOnRefused(const Request& req, bool parsed, const std::string& error,
                            const SignOnInput& input, WebSession* session, Response& res) {
    // Each refusal before the server is asked leaves its line in the trail.
    struct Trail {
        const Request& req;
        const SignOnInput& input;
        const WebSession* session;
        Response& res;
        ~Trail() {
            if (res.status < 400) return;
            const bool throttled = res.status == 429;
            logAudit("warn", throttled ? "throttled" : "sign-on refused",
                     {req.remote_addr, input.user, serverText(input.host, input.port),
                      std::nullopt, session != nullptr ? session->serial : 0, 0,
                      {{"status", static_cast<double>(res.status)}}});
        }
    } trail{req, input, session, res};
    if (!stateChangeAllowed(req, session)) {
        refuse(req, res, 403, "forbidden",
               "the request lacks the console's " + std::string(kCsrfHeader) +
                   " header, or comes from another site");
        return true;
    }
    if (!parsed) {
        refuse(req, res, 400, "badInput", error);
        return true;
    }
    // The same answer, at once, for every server not on the list, whether
    // anything listens there or not.
    if (!serverAllowed(input.host, input.port, options_.servers)) {
        refuse(req, res, 403, "serverNotAllowed",
               "the console does not reach that server; its operator lists the servers it "
               "reaches with --allow-server");
        return true;
    }
    if (!input.password.empty() && !door::keyPhraseConfigured()) {
        refuse(req, res, 503, "noKeyPhrase",
               "no key phrase: the console has none (TVBASE_WRAPPING_KEY_PHRASE) and cannot send "
               "a password; its operator must give it the server's key phrase");
        return true;
    }
    if (placeRefused(req, session, res)) return true;
    int retryAfter = 0;
    // A sign-on waits for those still out at most as long as one of them may take.
    const std::chrono::seconds maxWait(2 * options_.serverTimeoutSeconds);
    if (!throttle_.begin(req.remote_addr, input.user, maxWait, &retryAfter)) {
        sessions_.unreserve(req.remote_addr, session);
        res.set_header("Retry-After", std::to_string(retryAfter));
        const std::string meaning = "too many refused passwords for this user; try again in " +
                                    std::to_string(retryAfter) + " s";
        logRefusal(req.remote_addr, 429, "throttled",
                   "user \"" + logText(input.user) + "\": " + meaning);
        sendConsoleError(res, 429, "throttled", meaning);
        return true;
    }
    return false;
}

std::shared_ptr<ServerConnection> Console::startConnection(const Request& req,
                                                           SignOnInput& input,
                                                           WebSession* session, Response& res) {
    auto connection = std::make_shared<ServerConnection>();
    connection->host = input.host;
    connection->port = input.port;
    connection->user = input.user;
    connection->callLimit = callLimit();
    const auto failed = [&](int status, std::optional<int32_t> code) {
        sessions_.unreserve(req.remote_addr, session);
        logAudit("warn", "sign-on refused",
                 {req.remote_addr, input.user, serverText(input.host, input.port), code,
                  session != nullptr ? session->serial : 0, 0,
                  {{"status", static_cast<double>(status)}}});
        return nullptr;
    };
    std::string startError;
    connection->worker = WorkerLink::start(options_.workers, &startError);
    if (!connection->worker) {
        door::wipe(input.password.data(), input.password.size());
        throttle_.finish(req.remote_addr, input.user, SignOnThrottle::Outcome::notChecked);
        refuse(req, res, 503, "noWorker", startError);
        return failed(503, std::nullopt);
    }
    worker::Call call;
    call.op = worker::Op::signOn;
    call.host = input.host;
    call.port = input.port;
    call.user = input.user;
    call.password.swap(input.password);
    call.timeoutMs = static_cast<uint32_t>(options_.serverTimeoutSeconds) * 1000;
    int32_t code = 0;
    const int status = relay(nullptr, *connection, call, res, &code);
    door::wipe(call.password.data(), call.password.size());
    if (status != 200 || !connection->open()) {
        // Only a password the server checked counts as a guess: the worker
        // says whether the connect got that far.
        const bool connected = (res.status != 504) && connection->reachedSignOn;
        throttle_.finish(req.remote_addr, input.user,
                         connected ? outcomeOf(code) : SignOnThrottle::Outcome::notChecked);
        connection->worker.reset();
        logRefusal(req.remote_addr, status, "signOnFailed",
                   "user \"" + logText(input.user) + "\": " + door::describeResultCode(code));
        return failed(status, code);
    }
    throttle_.finish(req.remote_addr, input.user, SignOnThrottle::Outcome::accepted);
    ServerConnection::State state;
    state.server = json::parse(res.body, nullptr, false);
    connection->setState(std::move(state));
    return connection;
}

void Console::signOn(const Request& req, Response& res) {
    SignOnInput input;
    std::string error;
    const bool parsed = parseSignOnBody(req.body, &input, &error);
    // The body held the password; nothing of it stays in the request.
    auto& body = const_cast<std::string&>(req.body);
    door::wipe(body.data(), body.size());
    if (signOnRefused(req, parsed, error, input, nullptr, res)) return;
    // A new sign-on from a browser that still holds a session ends that one.
    if (auto old = sessionOf(req)) endConnections(*old, sessions_.remove(old->id), "log-out");

    auto session = std::make_shared<WebSession>();
    session->peer = req.remote_addr;
    const auto connection = startConnection(req, input, nullptr, res);
    if (!connection) return;
    session->id = randomToken();
    session->csrf = randomToken();
    session->created = std::chrono::steady_clock::now();
    session->serial = ++serials_;
    sessions_.add(session, connection);
    logAudit("info", "sign-on", auditEntry(*session, *connection, 0));
    res.set_header("Set-Cookie", cookie(session->id, false));
    sendJson(res, 200, serverDocument(*session, *connection));
}

void Console::signOff(const Request& req, Response& res) {
    const auto session = signedOnSession(req, res, true);
    if (!session) return;
    json doc = {{"loggedOut", true}};
    for (const auto& connection : sessions_.remove(session->id)) {
        const std::optional<int32_t> code = connection->end(true);
        logAudit("info", "log-out", auditEntry(*session, *connection, code));
        if (code.value_or(0) != 0 && doc["loggedOut"] == true) {
            doc["loggedOut"] = false;
            doc["logoutCode"] = *code;
            doc["logoutMeaning"] = door::describeResultCode(*code);
        }
    }
    // The browser forgets the cookie too.
    res.set_header("Set-Cookie", cookie("", true));
    sendJson(res, 200, doc);
}

}  // namespace tvbase::web
