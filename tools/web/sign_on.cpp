// The session resource: POST /api/session signs on (connect, sign-on, a new
// browser session with its cookie and CSRF token), DELETE signs off.
#include <nlohmann/json.hpp>

#include "api_input.h"
#include "client/password_area.h"
#include "client/records.h"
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
bool Console::signOnRefused(const httplib::Request& req, bool parsed, const std::string& error,
                            httplib::Response& res) {
    if (!stateChangeAllowed(req, nullptr)) {
        refuse(req, res, 403, "forbidden",
               "the request lacks the console's " + std::string(kCsrfHeader) +
                   " header, or comes from another site");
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

void Console::signOn(const httplib::Request& req, httplib::Response& res) {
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

    auto session = std::make_shared<WebSession>(connector_);
    session->host = input.host;
    session->port = input.port;
    client::Session& conversation = session->conversation;
    const int64_t limit = int64_t{options_.serverTimeoutSeconds} * 1000;
    client::PasswordArea password;
    password.take(input.password);
    if (!conversation.connect(input.host, input.port, input.user, {limit, limit}) ||
        !conversation.signOn(client::SignOnCall::webConsole, "", password, 1)) {
        conversation.abandon();
        throttle_.recordFailure(req.remote_addr);
        libraryFailure(nullptr, conversation.failure().code, true, res);
        return;
    }
    const HostConnectInfo& info = conversation.host();
    session->hostName = client::fieldText(info.hostName, sizeof info.hostName);
    session->address = client::addressText(info.address, "");
    session->id = randomToken();
    session->csrf = randomToken();
    sessions_.add(session);
    res.set_header("Set-Cookie", cookie(session->id, false));
    sendJson(res, 200, serverDocument(*session));
}

void Console::signOff(const httplib::Request& req, httplib::Response& res) {
    const auto session = sessionOf(req);
    if (!session) {
        refuse(req, res, 401, "notSignedOn", "not signed on, or the session has ended");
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
    {
        std::lock_guard call(session->call);
        client::Session& conversation = session->conversation;
        if (conversation.isOpen()) {
            if (!conversation.logout()) {
                const int32_t code = conversation.failure().code;
                doc["loggedOut"] = false;
                doc["logoutCode"] = code;
                doc["logoutMeaning"] = door::describeResultCode(code);
            }
            conversation.abandon();
        }
    }
    // The browser forgets the cookie too.
    res.set_header("Set-Cookie", cookie("", true));
    sendJson(res, 200, doc);
}

}  // namespace tvbase::web
