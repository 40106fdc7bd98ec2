#include "console.h"

#include <sys/random.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "api_input.h"
#include "client/records.h"
#include "client/session.h"
#include "tvbase_door.h"

namespace tvbase::web {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kCookieName = "tvbase_session";
constexpr const char* kCsrfHeader = "X-Tvbase-Csrf";
constexpr size_t kMaxSessions = 256;
constexpr int kDefinitionPage = 1024;
constexpr int kHostPage = 256;

// Names travel in the server's code page; bytes that are not UTF-8 are shown
// as the replacement character rather than refusing the whole answer.
std::string dump(const json& doc) {
    return doc.dump(-1, ' ', false, json::error_handler_t::replace);
}

void sendJson(httplib::Response& res, int status, const json& doc) {
    res.status = status;
    res.set_content(dump(doc), "application/json; charset=utf-8");
}

void sendConsoleError(httplib::Response& res, int status, const std::string& name,
                      const std::string& meaning) {
    sendJson(res, status, {{"error", {{"code", nullptr}, {"name", name}, {"meaning", meaning}}}});
}

std::string randomToken() {
    unsigned char bytes[32];
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            // No randomness, no sessions: a guessable token is worse than none.
            std::abort();
        }
        got += static_cast<size_t>(n);
    }
    static const char digits[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token.push_back(digits[b >> 4]);
        token.push_back(digits[b & 15]);
    }
    door::wipe(bytes, sizeof bytes);
    return token;
}

using client::fieldText;

// After a failed send or receive the connection's state is unknown.
bool transportFailure(int32_t code) {
    const door::CodeFamily family = door::codeFamily(code);
    return family == door::CodeFamily::socket || family == door::CodeFamily::winsock;
}

const char* contentType(const std::string& name) {
    const auto dot = name.rfind('.');
    const std::string ext = dot == std::string::npos ? "" : name.substr(dot);
    if (ext == ".html") return "text/html; charset=utf-8";
    if (ext == ".js") return "text/javascript; charset=utf-8";
    if (ext == ".css") return "text/css; charset=utf-8";
    if (ext == ".png") return "image/png";
    if (ext == ".svg") return "image/svg+xml";
    if (ext == ".ico") return "image/x-icon";
    return nullptr;
}

}  // namespace

struct Console::Session {
    explicit Session(const client::Connector& connector) : conversation(nullptr, connector) {}
    std::string id;
    std::string csrf;
    std::mutex call;  // one call at a time on the connection
    client::Session conversation;
    std::string host;
    uint16_t port = 0;
    std::string hostName;
    std::string address;
    Clock::time_point lastUse;  // under sessionsMutex_
};

Console::Console(ConsoleOptions options) : options_(std::move(options)) {
    reaper_ = std::thread([this] { reapIdle(); });
}

Console::~Console() {
    {
        std::lock_guard lock(reaperMutex_);
        stopping_ = true;
    }
    reaperWake_.notify_all();
    reaper_.join();
    closeAll();
}

bool Console::loadAssets(const std::filesystem::path& dir, std::string* error) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        if (!entry.is_regular_file()) continue;
        const std::string name = entry.path().filename().string();
        const char* type = contentType(name);
        if (type == nullptr) continue;
        std::ifstream file(entry.path(), std::ios::binary);
        std::ostringstream body;
        body << file.rdbuf();
        assets_[name] = Asset{type, body.str()};
    }
    if (ec || assets_.count("index.html") == 0) {
        *error = "no index.html in " + dir.string();
        return false;
    }
    return true;
}

size_t Console::sessionCount() {
    std::lock_guard lock(sessionsMutex_);
    return sessions_.size();
}

// ---- Throttling -------------------------------------------------------------

bool Console::throttled(const std::string& address, int* retryAfter) {
    std::lock_guard lock(throttleMutex_);
    auto it = failures_.find(address);
    if (it == failures_.end()) return false;
    const auto now = Clock::now();
    auto& times = it->second;
    times.erase(std::remove_if(times.begin(), times.end(),
                               [&](auto t) { return now - t >= options_.failureWindow; }),
                times.end());
    if (times.empty()) {
        failures_.erase(it);
        return false;
    }
    if (static_cast<int>(times.size()) < options_.maxSignOnFailures) return false;
    const auto wait = options_.failureWindow - (now - times.front());
    *retryAfter =
        std::max<int>(1, static_cast<int>(std::chrono::ceil<std::chrono::seconds>(wait).count()));
    return true;
}

void Console::recordFailure(const std::string& address) {
    std::lock_guard lock(throttleMutex_);
    // Bounded: an address that keeps failing holds at most the limit's worth.
    auto& times = failures_[address];
    times.push_back(Clock::now());
    if (times.size() > static_cast<size_t>(options_.maxSignOnFailures))
        times.erase(times.begin());
    if (failures_.size() > 4096) failures_.erase(failures_.begin());
}

// ---- Sessions ---------------------------------------------------------------

std::shared_ptr<Console::Session> Console::sessionOf(const httplib::Request& req) {
    const std::string token = cookieValue(req.get_header_value("Cookie"), kCookieName);
    if (!wellFormedToken(token)) return nullptr;
    std::lock_guard lock(sessionsMutex_);
    const auto it = sessions_.find(token);
    if (it == sessions_.end()) return nullptr;
    it->second->lastUse = Clock::now();
    return it->second;
}

bool Console::stateChangeAllowed(const httplib::Request& req, const Session* session) {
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

void Console::endSession(const std::shared_ptr<Session>& session, bool logOut) {
    std::lock_guard call(session->call);
    client::Session& conversation = session->conversation;
    if (!conversation.isOpen()) return;
    if (logOut) conversation.logout();
    conversation.abandon();
}

void Console::closeAll() {
    std::map<std::string, std::shared_ptr<Session>> all;
    {
        std::lock_guard lock(sessionsMutex_);
        all.swap(sessions_);
    }
    for (auto& [id, session] : all) endSession(session, true);
}

void Console::reapIdle() {
    const auto tick = std::clamp<Clock::duration>(options_.idleTimeout / 4,
                                                  std::chrono::milliseconds(200),
                                                  std::chrono::seconds(5));
    std::unique_lock wait(reaperMutex_);
    while (!stopping_) {
        reaperWake_.wait_for(wait, tick);
        if (stopping_) break;
        std::vector<std::shared_ptr<Session>> idle;
        {
            std::lock_guard lock(sessionsMutex_);
            const auto now = Clock::now();
            for (auto it = sessions_.begin(); it != sessions_.end();) {
                if (now - it->second->lastUse >= options_.idleTimeout) {
                    idle.push_back(it->second);
                    it = sessions_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        wait.unlock();
        for (auto& session : idle) endSession(session, true);
        wait.lock();
    }
}

void Console::libraryFailure(Session* session, int32_t code, bool signingOn,
                             httplib::Response& res) {
    json error = {{"code", code},
                  {"name", std::string(door::resultCodeName(code))},
                  {"meaning", door::describeResultCode(code)}};
    int status = 502;
    if (code == door::kTimedOut) status = 504;
    else if (signingOn && !transportFailure(code)) status = 401;
    else if (code == door::kNoMemory) status = 500;
    json doc = {{"error", error}};
    // After a failed send or receive the connection's state is unknown: a late
    // answer would be read as the next one's. The session ends with it.
    if (session != nullptr && transportFailure(code)) {
        session->conversation.abandon();
        std::lock_guard lock(sessionsMutex_);
        sessions_.erase(session->id);
        doc["sessionEnded"] = true;
    }
    sendJson(res, status, doc);
}

void Console::withSession(const httplib::Request& req, httplib::Response& res, bool changesState,
                          const std::function<void(Session&, httplib::Response&)>& body) {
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
    if (!session->conversation.isOpen()) {
        sendConsoleError(res, 401, "notSignedOn", "not signed on, or the session has ended");
        return;
    }
    body(*session, res);
}

static json serverDocument(const Console::Session& s, std::chrono::seconds idle) {
    const SignOnResult& result = s.conversation.signOnResult();
    return {{"host", s.host},
            {"port", s.port},
            {"hostName", s.hostName},
            {"address", s.address},
            {"protocolLevel", s.conversation.level()},
            {"user", fieldText(result.userName, sizeof result.userName)},
            {"extraName", fieldText(result.extraName, sizeof result.extraName)},
            {"attribute", result.signOnAttribute},
            {"extendedLayout", result.extendedLayout != 0},
            {"csrfToken", s.csrf},
            {"idleTimeoutSeconds", idle.count()}};
}

void Console::signOn(const httplib::Request& req, httplib::Response& res) {
    SignOnInput input;
    std::string error;
    const bool parsed = parseSignOnBody(req.body, &input, &error);
    // The body held the password; nothing of it stays in the request.
    auto& body = const_cast<std::string&>(req.body);
    door::wipe(body.data(), body.size());
    if (!stateChangeAllowed(req, nullptr)) {
        sendConsoleError(res, 403, "forbidden",
                         "the request lacks the console's " + std::string(kCsrfHeader) +
                             " header");
        return;
    }
    int retryAfter = 0;
    if (throttled(req.remote_addr, &retryAfter)) {
        res.set_header("Retry-After", std::to_string(retryAfter));
        sendConsoleError(res, 429, "throttled",
                         "too many failed sign-ons from this address; try again in " +
                             std::to_string(retryAfter) + " s");
        return;
    }
    if (!parsed) {
        sendConsoleError(res, 400, "badInput", error);
        return;
    }
    if (sessionCount() >= kMaxSessions) {
        sendConsoleError(res, 503, "tooManySessions",
                         "the console holds as many sessions as it takes; try again later");
        return;
    }
    // A new sign-on from a browser that still holds a session ends that one.
    if (auto old = sessionOf(req)) {
        {
            std::lock_guard lock(sessionsMutex_);
            sessions_.erase(old->id);
        }
        endSession(old, true);
    }

    auto session = std::make_shared<Session>(connector_);
    session->host = input.host;
    session->port = input.port;
    client::Session& conversation = session->conversation;
    const int64_t limit = int64_t{options_.serverTimeoutSeconds} * 1000;
    client::PasswordArea password;
    password.take(input.password);
    if (!conversation.connect(input.host, input.port, input.user, {limit, limit}) ||
        !conversation.signOn(client::SignOnCall::webConsole, "", password, 1)) {
        conversation.abandon();
        recordFailure(req.remote_addr);
        libraryFailure(nullptr, conversation.failure().code, true, res);
        return;
    }
    const HostConnectInfo& info = conversation.host();
    session->hostName = fieldText(info.hostName, sizeof info.hostName);
    session->address = client::addressText(info.address, "");
    session->id = randomToken();
    session->csrf = randomToken();
    session->lastUse = Clock::now();
    {
        std::lock_guard lock(sessionsMutex_);
        sessions_[session->id] = session;
    }
    res.set_header("Set-Cookie", std::string(kCookieName) + "=" + session->id +
                                     "; Path=/; HttpOnly; SameSite=Strict" +
                                     (options_.tls ? "; Secure" : ""));
    sendJson(res, 200, serverDocument(*session, options_.idleTimeout));
}

void Console::signOff(const httplib::Request& req, httplib::Response& res) {
    const auto session = sessionOf(req);
    if (!session) {
        sendConsoleError(res, 401, "notSignedOn", "not signed on, or the session has ended");
        return;
    }
    if (!stateChangeAllowed(req, session.get())) {
        sendConsoleError(res, 403, "forbidden",
                         "the request lacks the console's " + std::string(kCsrfHeader) +
                             " token");
        return;
    }
    {
        std::lock_guard lock(sessionsMutex_);
        sessions_.erase(session->id);
    }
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
    res.set_header("Set-Cookie", std::string(kCookieName) +
                                     "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict" +
                                     (options_.tls ? "; Secure" : ""));
    sendJson(res, 200, doc);
}

// ---- Routes -----------------------------------------------------------------

void Console::install(httplib::Server& server) {
    server.set_payload_max_length(16 * 1024);
    httplib::Headers headers = {
        {"Content-Security-Policy",
         "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
         "connect-src 'self'; form-action 'self'; base-uri 'none'; frame-ancestors 'none'"},
        {"X-Content-Type-Options", "nosniff"},
        {"X-Frame-Options", "DENY"},
        {"Referrer-Policy", "no-referrer"},
        {"Cache-Control", "no-store"},
        {"Cross-Origin-Opener-Policy", "same-origin"},
        {"Cross-Origin-Resource-Policy", "same-origin"}};
    if (options_.tls)
        headers.emplace("Strict-Transport-Security", "max-age=31536000");
    server.set_default_headers(headers);

    // Failures the routes do not answer themselves: a short text, or the API's
    // error document, never an empty page.
    server.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
        if (!res.body.empty()) return;
        const bool api = req.path.rfind("/api/", 0) == 0;
        const char* meaning = res.status == 404   ? "no such page"
                              : res.status == 413 ? "the request is too large"
                              : res.status == 405 ? "method not allowed"
                                                  : "the request was not understood";
        if (api) {
            sendConsoleError(res, res.status, "httpError", meaning);
        } else {
            res.set_content(std::string(meaning) + "\n", "text/plain; charset=utf-8");
        }
    });
    server.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
            sendConsoleError(res, 500, "internalError", "the console failed to answer");
        });

    server.Get("/", [this](const httplib::Request&, httplib::Response& res) {
        const Asset& page = assets_.at("index.html");
        res.set_content(page.body, page.type.c_str());
    });
    server.Get(R"(/([A-Za-z0-9_-][A-Za-z0-9._-]*))",
               [this](const httplib::Request& req, httplib::Response& res) {
                   const auto it = assets_.find(req.matches[1].str());
                   if (it == assets_.end()) {
                       res.status = 404;
                       return;
                   }
                   res.set_content(it->second.body, it->second.type.c_str());
               });

    server.Get("/api/config", [this](const httplib::Request&, httplib::Response& res) {
        sendJson(res, 200,
                 {{"host", options_.defaultHost},
                  {"port", options_.defaultPort},
                  {"user", options_.defaultUser}});
    });
    server.Post("/api/session", [this](const httplib::Request& req, httplib::Response& res) {
        signOn(req, res);
    });
    server.Delete("/api/session", [this](const httplib::Request& req, httplib::Response& res) {
        signOff(req, res);
    });
    server.Get("/api/server", [this](const httplib::Request& req, httplib::Response& res) {
        withSession(req, res, false, [this](Session& s, httplib::Response& r) {
            sendJson(r, 200, serverDocument(s, options_.idleTimeout));
        });
    });
    server.Get("/api/environment", [this](const httplib::Request& req, httplib::Response& res) {
        withSession(req, res, false, [this](Session& s, httplib::Response& r) {
            EnvironmentRecord env{};
            if (!s.conversation.environment(&env))
                return libraryFailure(&s, s.conversation.failure().code, false, r);
            sendJson(r, 200, client::environmentJson(env));
        });
    });
    server.Get("/api/web-server", [this](const httplib::Request& req, httplib::Response& res) {
        withSession(req, res, false, [this](Session& s, httplib::Response& r) {
            WebServerInfo info{};
            if (!s.conversation.webServer(&info))
                return libraryFailure(&s, s.conversation.failure().code, false, r);
            sendJson(r, 200, client::webServerJson(info));
        });
    });
    server.Get("/api/host-definitions",
               [this](const httplib::Request& req, httplib::Response& res) {
                   withSession(req, res, false, [this](Session& s, httplib::Response& r) {
                       std::vector<std::string> names;
                       if (!s.conversation.hostDefinitions(kDefinitionPage, &names))
                           return libraryFailure(&s, s.conversation.failure().code, false, r);
                       sendJson(r, 200, {{"count", names.size()}, {"names", names}});
                   });
               });
    server.Get("/api/hosts", [this](const httplib::Request& req, httplib::Response& res) {
        const std::string group = req.get_param_value("group");
        std::string error;
        if (!validName(group, &error)) return sendConsoleError(res, 400, "badInput", error);
        withSession(req, res, false, [&](Session& s, httplib::Response& r) {
            // Never a null name: the remembered name is the process's, and an
            // other session's group must not narrow this list.
            std::vector<HostInfoEntry> entries;
            if (!s.conversation.hostInformation(group.c_str(), kHostPage, &entries))
                return libraryFailure(&s, s.conversation.failure().code, false, r);
            json hosts = json::array();
            for (const HostInfoEntry& entry : entries) {
                const client::HostRecord record = client::readHostRecord(entry, "");
                hosts.push_back({{"name", record.name},
                                 {"ipv4", record.ipv4},
                                 {"ipv6", record.ipv6},
                                 {"state", record.state},
                                 {"text2", record.text2},
                                 {"text3", record.text3},
                                 {"value1", record.value1},
                                 {"value2", record.value2},
                                 {"values", record.values}});
            }
            sendJson(r, 200, {{"group", group}, {"count", entries.size()}, {"hosts", hosts}});
        });
    });
    server.Post("/api/multi-host", [this](const httplib::Request& req, httplib::Response& res) {
        std::string name;
        std::string error;
        if (!parseMultiHostBody(req.body, &name, &error))
            return sendConsoleError(res, 400, "badInput", error);
        withSession(req, res, true, [&](Session& s, httplib::Response& r) {
            if (!s.conversation.startMultiHost(name.c_str()))
                return libraryFailure(&s, s.conversation.failure().code, false, r);
            sendJson(r, 200, {{"started", true}, {"name", name}});
        });
    });
    // Any other /api/ path, of any method.
    const auto unknown = [](const httplib::Request&, httplib::Response& res) {
        sendConsoleError(res, 404, "notFound", "no such API");
    };
    server.Get("/api/.*", unknown);
    server.Post("/api/.*", unknown);
    server.Delete("/api/.*", unknown);
    server.Put("/api/.*", unknown);
    server.Patch("/api/.*", unknown);
}

}  // namespace tvbase::web
