// The session resource: POST /api/session signs on (connect, sign-on, a new
// browser session with its cookie and CSRF token), DELETE signs off.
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

// The refusals before anything reaches the server, in the order they are
// checked; true when one was sent. On false the caller holds a place in the
// store and in the throttle.
bool Console::signOnRefused(const Request& req, bool parsed, const std::string& error,
                            const SignOnInput& input, Response& res) {
    // Each refusal before the server is asked leaves its line in the trail.
    struct Trail {
        const Request& req;
        const SignOnInput& input;
        Response& res;
        ~Trail() {
            if (res.status < 400) return;
            const bool throttled = res.status == 429;
            logAudit("warn", throttled ? "throttled" : "sign-on refused",
                     {req.remote_addr, input.user, serverText(input.host, input.port),
                      std::nullopt, 0, 0, {{"status", static_cast<double>(res.status)}}});
        }
    } trail{req, input, res};
    if (!stateChangeAllowed(req, nullptr)) {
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
    bool perAddress = false;
    if (!sessions_.reserve(req.remote_addr, options_.maxSessions, options_.maxSessionsPerAddress,
                           &perAddress)) {
        refuse(req, res, 503, "tooManySessions",
               perAddress ? "this address holds as many sessions as the console gives one "
                            "address; log one out or try again later"
                          : "the console holds as many sessions as it takes; try again later");
        return true;
    }
    int retryAfter = 0;
    // A sign-on waits for those still out at most as long as one of them may take.
    const std::chrono::seconds maxWait(2 * options_.serverTimeoutSeconds);
    if (!throttle_.begin(req.remote_addr, input.user, maxWait, &retryAfter)) {
        sessions_.unreserve(req.remote_addr);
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

void Console::signOn(const Request& req, Response& res) {
    SignOnInput input;
    std::string error;
    const bool parsed = parseSignOnBody(req.body, &input, &error);
    // The body held the password; nothing of it stays in the request.
    auto& body = const_cast<std::string&>(req.body);
    door::wipe(body.data(), body.size());
    if (signOnRefused(req, parsed, error, input, res)) return;
    // A new sign-on from a browser that still holds a session ends that one.
    if (auto old = sessionOf(req)) {
        sessions_.remove(old->id);
        logAudit("info", "log-out", auditOf(*old, old->end(true)));
    }

    auto session = std::make_shared<WebSession>();
    session->host = input.host;
    session->port = input.port;
    session->peer = req.remote_addr;
    session->callLimit = callLimit();
    std::string startError;
    session->worker = WorkerLink::start(options_.workers, &startError);
    if (!session->worker) {
        door::wipe(input.password.data(), input.password.size());
        throttle_.finish(req.remote_addr, input.user, SignOnThrottle::Outcome::notChecked);
        sessions_.unreserve(req.remote_addr);
        refuse(req, res, 503, "noWorker", startError);
        logAudit("warn", "sign-on refused",
                 {req.remote_addr, input.user, serverText(input.host, input.port), std::nullopt, 0,
                  0, {{"status", 503.0}}});
        return;
    }
    worker::Call call;
    call.op = worker::Op::signOn;
    call.host = input.host;
    call.port = input.port;
    call.user = input.user;
    call.password.swap(input.password);
    call.timeoutMs = static_cast<uint32_t>(options_.serverTimeoutSeconds) * 1000;
    int32_t code = 0;
    const int status = relay(*session, call, true, res, &code);
    door::wipe(call.password.data(), call.password.size());
    if (status != 200 || !session->open()) {
        // Only a password the server checked counts as a guess: the worker
        // says whether the connect got that far.
        const bool connected = (res.status != 504) && session->reachedSignOn;
        throttle_.finish(req.remote_addr, input.user,
                         connected ? outcomeOf(code) : SignOnThrottle::Outcome::notChecked);
        sessions_.unreserve(req.remote_addr);
        session->worker.reset();
        logRefusal(req.remote_addr, status, "signOnFailed",
                   "user \"" + logText(input.user) + "\": " + door::describeResultCode(code));
        logAudit("warn", "sign-on refused",
                 {req.remote_addr, input.user, serverText(input.host, input.port), code, 0, 0,
                  {{"status", static_cast<double>(status)}}});
        return;
    }
    throttle_.finish(req.remote_addr, input.user, SignOnThrottle::Outcome::accepted);
    session->server = json::parse(res.body, nullptr, false);
    session->id = randomToken();
    session->csrf = randomToken();
    session->created = std::chrono::steady_clock::now();
    session->serial = ++serials_;
    session->user = input.user;
    sessions_.add(session);
    logAudit("info", "sign-on",
             {req.remote_addr, input.user, serverText(input.host, input.port), 0, session->serial,
              1, {}});
    res.set_header("Set-Cookie", cookie(session->id, false));
    sendJson(res, 200, serverDocument(*session));
}

void Console::signOff(const Request& req, Response& res) {
    bool expired = false;
    const auto session = sessionOf(req, &expired);
    if (!session) {
        refuseNoSession(req, res, expired);
        return;
    }
    if (!stateChangeAllowed(req, session.get())) {
        refuse(req, res, 403, "forbidden",
               "the request lacks the console's " + std::string(kCsrfHeader) +
                   " token, or comes from another site");
        return;
    }
    sessions_.remove(session->id);
    json doc = {{"loggedOut", true}};
    std::optional<int32_t> code;
    {
        std::lock_guard call(session->call);
        if (session->open()) {
            worker::Call bye;
            bye.op = worker::Op::logout;
            Response answer;
            relay(*session, bye, false, answer);
            const json said = json::parse(answer.body, nullptr, false);
            if (said.is_object() && said.contains("loggedOut")) {
                doc = said;
                code = said.value("logoutCode", 0);
            } else {
                doc["loggedOut"] = false;
            }
            session->worker.reset();
        }
    }
    logAudit("info", "log-out", auditOf(*session, code));
    // The browser forgets the cookie too.
    res.set_header("Set-Cookie", cookie("", true));
    sendJson(res, 200, doc);
}

}  // namespace tvbase::web
