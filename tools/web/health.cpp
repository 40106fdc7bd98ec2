#include "health.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fcntl.h>

#include "console.h"
#include "json_reply.h"

namespace tvbase::web {

bool tcpReachable(const std::string& host, uint16_t port, std::chrono::milliseconds limit) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool reached = false;
    for (const addrinfo* a = found; a != nullptr && !reached; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                a->ai_protocol);
        if (fd < 0) continue;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            reached = true;
        } else if (errno == EINPROGRESS) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{fd, POLLOUT, 0};
            int error = 0;
            socklen_t size = sizeof error;
            reached = left.count() > 0 && ::poll(&p, 1, static_cast<int>(left.count())) == 1 &&
                      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
        }
        ::close(fd);
    }
    freeaddrinfo(found);
    return reached;
}

bool ServerReach::reachable(const std::string& host, uint16_t port) {
    {
        std::lock_guard lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        if (last_ && (now - checkedAt_ < kKeepFor || checking_)) return *last_;
        checking_ = true;
    }
    const bool reached = tcpReachable(host, port, kConnectLimit);
    std::lock_guard lock(mutex_);
    last_ = reached;
    checkedAt_ = std::chrono::steady_clock::now();
    checking_ = false;
    return reached;
}

// Neither answer names the job server or the console's version: a probe
// learns only whether to send browsers here.
void Console::health(const Request& req, Response& res) {
    if (req.method != "GET" && req.method != "HEAD") {
        res.set_header("Allow", "GET, HEAD");
        sendConsoleError(res, 405, "httpError", "method not allowed");
        return;
    }
    if (req.path == "/livez") {
        sendJson(res, 200, {{"status", "live"}});
        return;
    }
    const bool assets = files_.loaded();
    const bool server = reach_.reachable(options_.defaultHost, options_.defaultPort);
    nlohmann::json failed = nlohmann::json::array();
    if (!assets) failed.push_back("assets");
    if (!server) failed.push_back("server");
    sendJson(res, failed.empty() ? 200 : 503,
             {{"status", failed.empty() ? "ready" : "not ready"},
              {"checks", {{"assets", assets ? "ok" : "failed"}, {"server", server ? "ok" : "failed"}}},
              {"failed", failed}});
}

}  // namespace tvbase::web
