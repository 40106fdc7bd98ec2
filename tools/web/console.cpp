/*
 * Serves a browser console: static pages from memory and a JSON API that signs on to a server
 * through the tvbase library and then queries it. signOn opens the socket, has the password
 * checked and files a Session under a random cookie value; the query routes go through
 * withSession, which finds that session and holds its call lock while the library runs. A thread
 * of its own, reapIdle, ends idle sessions. Locks nest in one direction: a session's call, then
 * listMutex_, then sessionsMutex_. loadAssets must finish before requests are served, as assets_
 * has no lock.
 */
#include "console.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "api_input.h"
#include "connection/address_select.h"
#include "connection/connect.h"
#include "connection/result_codes.h"
#include "platform/platform.h"
#include "platform/posix/winsock_errors.h"
#include "result_text.h"

namespace tvbase::web {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kCookieName = "tvbase_session";
constexpr const char* kCsrfHeader = "X-Tvbase-Csrf";
constexpr size_t kMaxSessions = 256;
constexpr int kDefinitionPage = 1024;
constexpr int kHostPage = 256;
constexpr size_t kOldServerUserNameLimit = 20;

// Names travel in the server's code page; bytes that are not UTF-8 are shown
// as the replacement character rather than refusing the whole answer.
std::string dump(const json& doc) {
    return doc.dump(-1, ' ', false, json::error_handler_t::replace);
}

void sendJson(httplib::Response& res, int status, const json& doc) {
    res.status = status;
    res.set_content(dump(doc), "application/json; charset=utf-8");
}

// Errors of the console's own carry a null code, which sets them apart from library failures,
// whose code is a number.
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
        // High half first: 0xA7 becomes "a7". The 32 bytes give 64 digits, the form
        // wellFormedToken demands of a cookie, so the two must change together.
        token.push_back(digits[b >> 4]);
        token.push_back(digits[b & 15]);
    }
    platform::secureZero(bytes, sizeof bytes);
    return token;
}

// A field filled to its last byte has no terminating zero; strnlen stops at the field's end in
// that case.
std::string fieldText(const char* field, size_t size) {
    return std::string(field, strnlen(field, size));
}

std::string addressText(const AddressArray& address) {
    char text[TVBASE_ADDRESS_TEXT_SIZE] = {};
    AddressArray copy = address;
    return tvbase_convertToStringIPAddress(&copy, text) ? std::string(text) : std::string();
}

// Picks the codes treated as a broken connection. Two decisions rest on it: which HTTP status a
// failed sign-on gets and whether libraryFailure ends the session. The first range is half-open,
// so 1199 belongs to it and 1200 does not.
bool transportFailure(int32_t code) {
    return (code >= 1100 && code < 1200) || code >= 10000;
}

// The 50-byte area the sign-on reads, wiped on every way out.
struct PasswordArea {
    // Zeroed at the start, so a shorter password is followed by zeros.
    char bytes[TVBASE_PASSWORD_AREA_SIZE] = {};
    ~PasswordArea() { platform::secureZero(bytes, sizeof bytes); }
};

// A socket the console connected itself never went through tvbase_ConnectHost,
// so it is closed here: tvbase_DestroyConnect would also release a start-up of
// the library's that this connection never took.
void closeOwnSocket(tvbase_socket socket) { ::close(static_cast<int>(socket)); }

int32_t socketFailure(const char* call, int error) {
    return codeForSocketError(call, platform::winsockFromErrno(error));
}

// One connect to target, bounded by deadline: started non-blocking so that a
// peer that drops the handshake costs no more than the server time-out. A
// connected socket is made blocking again, with every send and receive bounded
// by the time-out, which the library reports as its time-out code.
int connectOne(const addrinfo& target, Clock::time_point deadline, int timeoutSeconds,
               int32_t* code) {
    const int fd = ::socket(target.ai_family, target.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                            target.ai_protocol);
    if (fd < 0) {
        *code = socketFailure(call::kSocket, errno);
        return -1;
    }
    int error = 0;
    if (::connect(fd, target.ai_addr, target.ai_addrlen) != 0) {
        // EINPROGRESS is the usual result of a non-blocking connect, and the loop waits until it
        // is settled. An interrupted call is handled alike, since the handshake goes on in the
        // background.
        error = errno;
        while (error == EINPROGRESS || error == EINTR) {
            // Worked out anew on each round, so signals cannot stretch the wait. Rounded up,
            // because a remainder of 0.3 ms would otherwise become 0 and count as expired.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                error = ETIMEDOUT;
                break;
            }
            pollfd p{fd, POLLOUT, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
            if (ready < 0) {
                error = errno == EINTR ? EINPROGRESS : errno;
                continue;
            }
            if (ready == 0) {
                error = ETIMEDOUT;
                break;
            }
            // Writable means that the connect has ended, not that it succeeded. SO_ERROR holds the
            // outcome: 0 leaves the loop with a connected socket, another value is the reason for
            // the failure.
            socklen_t size = sizeof error;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
        }
    }
    if (error == 0) {
        timeval limit{};
        limit.tv_sec = timeoutSeconds;
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0 ||
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0)
            error = errno;
    }
    // The socket is closed on each failure, so a caller given -1 has nothing to release; a
    // descriptor that is returned is the caller's to close.
    if (error != 0) {
        *code = error == ETIMEDOUT ? rc::kTimedOut : socketFailure(call::kConnect, error);
        ::close(fd);
        return -1;
    }
    return fd;
}

// What tvbase_ConnectHost does, at the port the sign-on names rather than the
// service's, and bounded by the server time-out: resolve (IPv4 addresses first,
// as the library prefers them), connect, and probe the server's level. The
// library's calls work on a socket its caller connected, so the port needs no
// process-wide setting.
int32_t connectDirect(const std::string& host, uint16_t port, const std::string& user,
                      int timeoutSeconds, int32_t* code, tvbase_socket* socketOut,
                      HostConnectInfo* info) {
    std::string name = host;
    // A bracketed IPv6 address loses its brackets, "[::1]" becoming "::1", because getaddrinfo
    // does not accept them.
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* results = nullptr;
    const std::string portText = std::to_string(port);
    if (const int status = ::getaddrinfo(name.c_str(), portText.c_str(), &hints, &results);
        status != 0) {
        *code = codeForSocketError(call::kGetaddrinfo,
                                   platform::winsockFromResolverError(status, errno));
        return 0;
    }
    // Two passes put IPv4 first and keep the resolver's order within each family.
    std::vector<const addrinfo*> order;
    for (const addrinfo* a = results; a != nullptr; a = a->ai_next)
        if (a->ai_family == AF_INET) order.push_back(a);
    for (const addrinfo* a = results; a != nullptr; a = a->ai_next)
        if (a->ai_family == AF_INET6) order.push_back(a);
    // One deadline for all addresses, counted from the end of the name lookup: with 10 s, a first
    // address that uses up 7 leaves 3 for the rest.
    const auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
    int fd = -1;
    *code = rc::kHostNotFound;  // no address of either family
    AddressArray address{};
    for (const addrinfo* target : order) {
        // Each failed try overwrites *code, so when no address answers the caller sees the reason
        // of the last one.
        fd = connectOne(*target, deadline, timeoutSeconds, code);
        if (fd < 0) continue;
        if (target->ai_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(target->ai_addr);
            storeIPv4Address(reinterpret_cast<const uint8_t*>(&in->sin_addr), &address);
        } else {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(target->ai_addr);
            storeIPv6Address(in6->sin6_addr.s6_addr, &address);
        }
        break;
    }
    ::freeaddrinfo(results);
    if (fd < 0) return 0;

    std::memset(info, 0, sizeof *info);
    std::memcpy(info->hostName, name.data(), std::min(name.size(), sizeof info->hostName - 1));
    info->address = address;
    const auto socket = static_cast<tvbase_socket>(fd);
    int16_t level = static_cast<int16_t>(kClientLevel);
    // The socket belongs to this function until it is handed over at the end, so each return of 0
    // below must close it.
    if (!tvbase_GetServerInfoWithoutAttest(socket, &level, code)) {
        // A server too old for the probe answers it with a status of its own;
        // it is taken to speak its old level, and takes only short user names.
        if (*code != rc::kOldServer) {
            closeOwnSocket(socket);
            return 0;
        }
        if (user.size() > kOldServerUserNameLimit) {
            *code = rc::kOldServerLongUserName;
            closeOwnSocket(socket);
            return 0;
        }
        level = static_cast<int16_t>(kOldServerLevel);
    } else {
        level = normaliseLevel(level);
    }
    info->protocolLevel = level;
    *code = rc::kNone;
    *socketOut = socket;
    return 1;
}

// Doubles as the list of file types the console serves: nullptr makes loadAssets pass over the
// file. The comparison is case-sensitive, so "A.PNG" is left out.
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

// One signed-on browser with its own server connection. Request threads and the reaper share it
// through shared_ptr, so it outlives its removal from sessions_ while a call still uses it. call
// guards open and socket; the texts, tokens, level and result are set before the session enters
// the map and stay unchanged after that. There is no destructor that closes the socket, so the
// code that drops a session has to do it.
struct Console::Session {
    std::string id;
    std::string csrf;
    std::mutex call;  // one call at a time on the connection
    bool open = false;
    tvbase_socket socket = 0;
    int16_t level = 0;
    std::string user;
    std::string host;
    uint16_t port = 0;
    std::string hostName;
    std::string address;
    SignOnResult result{};
    Clock::time_point lastUse;  // under sessionsMutex_
};

Console::Console(ConsoleOptions options) : options_(std::move(options)) {
    connector_ = [seconds = options_.serverTimeoutSeconds](
                     const std::string& host, uint16_t port, const std::string& user,
                     int32_t* code, tvbase_socket* socket, HostConnectInfo* info) {
        return connectDirect(host, port, user, seconds, code, socket, info);
    };
    reaper_ = std::thread([this] { reapIdle(); });
}

Console::~Console() {
    {
        std::lock_guard lock(reaperMutex_);
        // Set under the mutex, so the change cannot fall between the reaper's test of it and the
        // start of its wait, where the wake-up would be lost until the next tick.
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
        // Whole files are held in memory under their bare names, so serving a page reads no file
        // and a changed file shows after another load.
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
    // Failures as old as the window are dropped first, and an address left with none loses its
    // entry.
    times.erase(std::remove_if(times.begin(), times.end(),
                               [&](auto t) { return now - t >= options_.failureWindow; }),
                times.end());
    if (times.empty()) {
        failures_.erase(it);
        return false;
    }
    if (static_cast<int>(times.size()) < options_.maxSignOnFailures) return false;
    // The oldest failure kept decides the wait. With a limit of 5 and a window of 60 s, failures
    // at 0, 10, 20, 30 and 40 s and a request at 45 s give 60 - 45 = 15 s. Rounded up to whole
    // seconds, so a client that obeys Retry-After does not come back a fraction early.
    const auto wait = options_.failureWindow - (now - times.front());
    *retryAfter =
        std::max<int>(1, static_cast<int>(std::chrono::ceil<std::chrono::seconds>(wait).count()));
    return true;
}

// Called by signOn for a failed connect as well as a refused password. Attempts turned away by
// throttled are not recorded, so they do not lengthen the wait. A successful sign-on removes
// nothing from the list.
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
    // A request counts as use whether or not it later succeeds. Copying the pointer under the same
    // lock keeps the session alive should the reaper remove it right after.
    it->second->lastUse = Clock::now();
    return it->second;
}

bool Console::stateChangeAllowed(const httplib::Request& req, const Session* session) {
    // A cross-site form can send neither a custom header nor, under SameSite=Strict,
    // the cookie; a script of another origin could send the header only after a
    // CORS preflight that the console never answers.
    if (!req.has_header(kCsrfHeader)) return false;
    // Before sign-on there is no session and so no token to compare; the header's presence is
    // enough. Afterwards its value must equal the session's csrf text.
    if (session != nullptr && !sameToken(req.get_header_value(kCsrfHeader), session->csrf))
        return false;
    const std::string origin = req.get_header_value("Origin");
    if (!origin.empty() && origin != "null") {
        const std::string host = req.get_header_value("Host");
        if (origin != "http://" + host && origin != "https://" + host) return false;
    }
    return true;
}

// Closes a session once: a second caller finds open false and leaves. It waits for a call in
// progress, so it must not be called with the session's call lock held, nor with sessionsMutex_,
// which libraryFailure takes while holding call. The result of the logout is ignored, as the
// socket is closed in either case.
void Console::endSession(const std::shared_ptr<Session>& session, bool logOut) {
    std::lock_guard call(session->call);
    if (!session->open) return;
    int32_t ignored = 0;
    if (logOut) tvbase_LogoutServer(session->socket, session->user.c_str(), session->level, &ignored);
    closeOwnSocket(session->socket);
    session->open = false;
}

void Console::closeAll() {
    std::map<std::string, std::shared_ptr<Session>> all;
    {
        std::lock_guard lock(sessionsMutex_);
        // Takes the sessions out in one step, so the logouts, which wait on the network, run
        // without the map's lock.
        all.swap(sessions_);
    }
    for (auto& [id, session] : all) endSession(session, true);
}

void Console::reapIdle() {
    // A quarter of the idle time, held between 200 ms and 5 s: a time-out of 8 s is checked about
    // every 2 s, one of 30 minutes every 5 s. A session may thus outlive its time-out by about a
    // tick.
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
                    // The copy keeps the session alive after the map lets go of it; once erased,
                    // no new request can find it.
                    idle.push_back(it->second);
                    it = sessions_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        // Released while logging out, so the destructor can set stopping_ without waiting for the
        // network.
        wait.unlock();
        for (auto& session : idle) endSession(session, true);
        wait.lock();
    }
}

// Answers a failed library call with its code and meaning, and ends the session when the
// connection can no longer be used. A non-null session must be passed with its call lock held, as
// withSession does; signOn passes null and closes its socket itself.
void Console::libraryFailure(Session* session, int32_t code, bool signingOn,
                             httplib::Response& res) {
    json error = {{"code", code}, {"name", ""}, {"meaning", cli::describeResultCode(code)}};
    if (const ResultCodeRow* row = findResultCode(code)) error["name"] = std::string(row->name);
    // The tests below stand in order of precedence: a time-out is 504 even while signing on, and
    // 1202 gives 500 outside a sign-on but 401 within one. What is left stays 502.
    int status = 502;
    if (code == rc::kTimedOut) status = 504;
    else if (signingOn && !transportFailure(code)) status = 401;
    else if (code == 1202) status = 500;
    json doc = {{"error", error}};
    // After a failed send or receive the connection's state is unknown: a late
    // answer would be read as the next one's. The session ends with it.
    if (session != nullptr && transportFailure(code)) {
        // Done by hand rather than through endSession, which would lock call a second time and
        // could deadlock. With open false, a request already waiting for the lock is answered 401
        // instead of using the closed socket.
        closeOwnSocket(session->socket);
        session->open = false;
        std::lock_guard lock(sessionsMutex_);
        sessions_.erase(session->id);
        doc["sessionEnded"] = true;
    }
    sendJson(res, status, doc);
}

// Runs body with the session's call lock held, so requests of one session take turns on the
// connection. body is called before this returns, which is why handlers may capture their locals
// by reference.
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
    // The session may have been ended while this request waited for the lock, so finding it in the
    // map was not enough.
    if (!session->open) {
        sendConsoleError(res, 401, "notSignedOn", "not signed on, or the session has ended");
        return;
    }
    body(*session, res);
}

// The answer to both the sign-on and /api/server. It hands out the csrf token, so a reloaded page
// can fetch it again; the cookie itself is HttpOnly and out of reach for scripts. The user name is
// the one from the sign-on result, not the one typed.
static json serverDocument(const Console::Session& s, std::chrono::seconds idle) {
    return {{"host", s.host},
            {"port", s.port},
            {"hostName", s.hostName},
            {"address", s.address},
            {"protocolLevel", s.level},
            {"user", fieldText(s.result.userName, sizeof s.result.userName)},
            {"extraName", fieldText(s.result.extraName, sizeof s.result.extraName)},
            {"attribute", s.result.signOnAttribute},
            {"extendedLayout", s.result.extendedLayout != 0},
            {"csrfToken", s.csrf},
            {"idleTimeoutSeconds", idle.count()}};
}

// Parsing comes first so that the body can be wiped whatever follows, yet its error is reported
// after the header and throttle checks: a malformed body from a throttled address gets 429, not
// 400. A failed connect and a failed password check are recorded against the address; the refusals
// before them are not.
void Console::signOn(const httplib::Request& req, httplib::Response& res) {
    SignOnInput input;
    std::string error;
    const bool parsed = parseSignOnBody(req.body, &input, &error);
    // The body held the password; nothing of it stays in the request.
    auto& body = const_cast<std::string&>(req.body);
    platform::secureZero(body.data(), body.size());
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
            // Removed from the map before it is ended, so no new request picks it up meanwhile.
            // This happens before the new connect, so a sign-on that then fails leaves the browser
            // signed off.
            sessions_.erase(old->id);
        }
        endSession(old, true);
    }

    // Not in the map until the sign-on has succeeded, so no other thread sees it and its fields
    // need no lock until then.
    auto session = std::make_shared<Session>();
    session->host = input.host;
    session->port = input.port;
    session->user = input.user;
    int32_t code = 0;
    HostConnectInfo info{};
    if (!connector_(input.host, input.port, input.user, &code, &session->socket, &info)) {
        recordFailure(req.remote_addr);
        libraryFailure(nullptr, code, true, res);
        return;
    }
    session->open = true;
    session->level = info.protocolLevel;
    session->hostName = fieldText(info.hostName, sizeof info.hostName);
    session->address = addressText(info.address);

    PasswordArea password;
    // parseSignOnBody has limited the password to 50 bytes, which is what keeps this copy inside
    // the area; raising kMaxPasswordLength needs the area raised too. At 50 bytes no zero follows.
    std::memcpy(password.bytes, input.password.data(), input.password.size());
    platform::secureZero(input.password.data(), input.password.size());
    int32_t ok;
    {
        // One password check at a time over all sessions. Connecting is outside the lock, so an
        // unreachable host does not hold up other sign-ons.
        std::lock_guard lock(signOnMutex_);
        ok = tvbase_webgui_AttestCheck(session->socket, "", session->user.c_str(), password.bytes,
                                       1, &session->level, &code, &session->result);
    }
    if (!ok) {
        closeOwnSocket(session->socket);
        recordFailure(req.remote_addr);
        libraryFailure(nullptr, code, true, res);
        return;
    }
    session->id = randomToken();
    session->csrf = randomToken();
    // Must precede the insertion: lastUse starts at the clock's epoch, and the reaper could take
    // such a session for idle at once.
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

// Does not go through withSession because the session has to leave the map before its last call is
// made. Answers 200 even when the server refuses the logout, with the code in the document, since
// the socket is closed and the session gone either way.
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
        if (session->open) {
            int32_t code = 0;
            if (!tvbase_LogoutServer(session->socket, session->user.c_str(), session->level,
                                     &code)) {
                doc["loggedOut"] = false;
                doc["logoutCode"] = code;
                doc["logoutMeaning"] = cli::describeResultCode(code);
            }
            closeOwnSocket(session->socket);
            session->open = false;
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
    // A body between 4096 bytes and 16 KiB still reaches parseObject and gets its sentence; a
    // larger one is refused by the HTTP library with 413.
    server.set_payload_max_length(16 * 1024);
    // The content policy permits scripts and styles from files of this origin alone, so inline
    // script or style in a page will not run.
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
        // The HTTP library also calls this for error statuses set by the routes, and their JSON
        // must not be replaced.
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
        // Throws when index.html was not loaded, so a successful loadAssets is a precondition.
        const Asset& page = assets_.at("index.html");
        res.set_content(page.body, page.type.c_str());
    });
    // One path segment that does not begin with a dot. The name is looked up in assets_ and not on
    // disk, so a path cannot reach beyond the loaded files.
    server.Get(R"(/([A-Za-z0-9_-][A-Za-z0-9._-]*))",
               [this](const httplib::Request& req, httplib::Response& res) {
                   const auto it = assets_.find(req.matches[1].str());
                   if (it == assets_.end()) {
                       res.status = 404;
                       return;
                   }
                   res.set_content(it->second.body, it->second.type.c_str());
               });

    // Open without a session, so nothing belonging to one may be added here.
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
            int32_t code = 0;
            if (!tvbase_EnvServer(s.socket, s.user.c_str(), s.level, &code, &env))
                return libraryFailure(&s, code, false, r);
            json values = json::array();
            for (uint32_t v : env.values) values.push_back(v);
            sendJson(r, 200,
                     {{"firstByte", env.firstByte},
                      {"number", env.number},
                      {"values", values},
                      {"flagBit0", env.flagBit0},
                      {"lastByte", env.lastByte},
                      {"lastNumber", env.lastNumber},
                      {"flagBit1", env.flagBit1}});
        });
    });
    server.Get("/api/web-server", [this](const httplib::Request& req, httplib::Response& res) {
        withSession(req, res, false, [this](Session& s, httplib::Response& r) {
            WebServerInfo info{};
            int32_t code = 0;
            if (!tvbase_GetWebServerInfo(s.socket, s.user.c_str(), s.level, &code, &info))
                return libraryFailure(&s, code, false, r);
            const uint32_t number = info.infoNumber;
            sendJson(r, 200, {{"infoByte", info.infoByte}, {"infoNumber", number}});
        });
    });
    server.Get("/api/host-definitions",
               [this](const httplib::Request& req, httplib::Response& res) {
                   withSession(req, res, false, [this](Session& s, httplib::Response& r) {
                       json names = json::array();
                       int32_t code = 0;
                       int16_t count = 0;
                       {
                           // The Count and its Data calls stay together.
                           std::lock_guard lists(listMutex_);
                           if (!tvbase_GetVBHostDefCount(s.socket, s.user.c_str(), s.level,
                                                         &code, &count))
                               return libraryFailure(&s, code, false, r);
                           std::vector<HostDefinitionName> page(kDefinitionPage);
                           // index is an int because an int16_t could overflow: with a count of
                           // 32767 the last page starts at 31744, and the step after it gives
                           // 32768. Inside the loop it stays below count, so the cast loses
                           // nothing.
                           for (int index = 0; index < count; index += kDefinitionPage) {
                               int16_t delivered = 0;
                               // Names neither socket nor session: it reads what the last Count
                               // left in the library. Another request's Count in between would mix
                               // two lists.
                               tvbase_GetVBHostDefData(page.data(), kDefinitionPage,
                                                       static_cast<int16_t>(index), &delivered);
                               for (int i = 0; i < delivered; ++i)
                                   names.push_back(fieldText(page[i].name, sizeof page[i].name));
                           }
                       }
                       sendJson(r, 200, {{"count", count}, {"names", names}});
                   });
               });
    server.Get("/api/hosts", [this](const httplib::Request& req, httplib::Response& res) {
        const std::string group = req.get_param_value("group");
        std::string error;
        if (!validName(group, &error)) return sendConsoleError(res, 400, "badInput", error);
        withSession(req, res, false, [&](Session& s, httplib::Response& r) {
            json hosts = json::array();
            int32_t code = 0;
            int16_t count = 0;
            {
                std::lock_guard lists(listMutex_);
                // Never a null name: the remembered name is the process's, and an
                // other session's group must not narrow this list.
                if (!tvbase_GetVBHostInfCount(s.socket, s.user.c_str(), s.level, &code, &count,
                                              group.c_str()))
                    return libraryFailure(&s, code, false, r);
                std::vector<HostInfoEntry> page(kHostPage);
                for (int index = 0; index < count; index += kHostPage) {
                    int16_t delivered = 0;
                    tvbase_GetVBHostInfData(page.data(), kHostPage, static_cast<int16_t>(index),
                                            &delivered);
                    for (int i = 0; i < delivered; ++i) {
                        const HostInfoEntry& e = page[i];
                        // The entry holds an IPv4 and an IPv6 address side by side. Each is copied
                        // into a record that is otherwise zero and converted by itself. An IPv6
                        // part of all zeros is answered as an empty text rather than as an
                        // address.
                        AddressArray v4{}, v6{};
                        bool hasV6 = false;
                        for (int k = 0; k < 4; ++k) v4.ipv4Octet[k] = e.address.ipv4Octet[k];
                        for (int k = 0; k < 10; ++k) {
                            v6.ipv6Value[k] = e.address.ipv6Value[k];
                            hasV6 = hasV6 || v6.ipv6Value[k] != 0;
                        }
                        json values = json::array();
                        for (uint32_t v : e.values) values.push_back(v);
                        hosts.push_back({{"name", fieldText(e.text1, sizeof e.text1)},
                                         {"ipv4", addressText(v4)},
                                         {"ipv6", hasV6 ? addressText(v6) : ""},
                                         {"state", e.state},
                                         {"text2", fieldText(e.text2, sizeof e.text2)},
                                         {"text3", fieldText(e.text3, sizeof e.text3)},
                                         {"value1", static_cast<uint32_t>(e.value1)},
                                         {"value2", static_cast<uint32_t>(e.value2)},
                                         {"values", values}});
                    }
                }
            }
            sendJson(r, 200, {{"group", group}, {"count", count}, {"hosts", hosts}});
        });
    });
    server.Post("/api/multi-host", [this](const httplib::Request& req, httplib::Response& res) {
        std::string name;
        std::string error;
        if (!parseMultiHostBody(req.body, &name, &error))
            return sendConsoleError(res, 400, "badInput", error);
        withSession(req, res, true, [&](Session& s, httplib::Response& r) {
            int32_t code = 0;
            {
                // Taken so that the call never falls between another request's Count and Data
                // calls.
                std::lock_guard lists(listMutex_);
                if (!tvbase_StartupMutiHostProcess(s.socket, s.user.c_str(), s.level, &code,
                                                   name.c_str()))
                    return libraryFailure(&s, code, false, r);
            }
            sendJson(r, 200, {{"started", true}, {"name", name}});
        });
    });
    // Any other /api/ path, of any method.
    const auto unknown = [](const httplib::Request&, httplib::Response& res) {
        sendConsoleError(res, 404, "notFound", "no such API");
    };
    // Registered last, since the HTTP library takes the first pattern that matches; placed
    // earlier, this would hide the API routes above for the same method.
    server.Get("/api/.*", unknown);
    server.Post("/api/.*", unknown);
    server.Delete("/api/.*", unknown);
    server.Put("/api/.*", unknown);
    server.Patch("/api/.*", unknown);
}

}  // namespace tvbase::web
