#include "reference_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>

#include "codec.h"
#include "handlers.h"
#include "log_text.h"

namespace tvbase::server {

namespace {

using Clock = std::chrono::steady_clock;

enum class ReadOutcome { ok, closed, timedOut, stopped, failed };

std::string peerText(const sockaddr_storage& address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET6) {
        const auto& a = reinterpret_cast<const sockaddr_in6&>(address);
        inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
        return std::string("[").append(text).append("]:").append(
            std::to_string(ntohs(a.sin6_port)));
    }
    const auto& a = reinterpret_cast<const sockaddr_in&>(address);
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(a.sin_port));
}

void setNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// A connection's socket, every wait bounded by the idle timeout and cut short by
// the server's stop signal.
class SocketStream final : public ConnectionStream {
  public:
    SocketStream(int fd, int stopFd, std::chrono::milliseconds idle)
        : fd_(fd), stopFd_(stopFd), idle_(idle) {}

    ReadOutcome read(uint8_t* buffer, size_t count, std::chrono::milliseconds limit,
                     size_t* received) {
        *received = 0;
        const Clock::time_point deadline = Clock::now() + limit;
        while (*received < count) {
            const ssize_t n = ::recv(fd_, buffer + *received, count - *received, 0);
            if (n > 0) {
                *received += static_cast<size_t>(n);
                continue;
            }
            if (n == 0) return ReadOutcome::closed;
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return ReadOutcome::failed;
            const ReadOutcome waited = wait(POLLIN, deadline);
            if (waited != ReadOutcome::ok) return waited;
        }
        return ReadOutcome::ok;
    }

    bool readExact(uint8_t* buffer, size_t count, std::chrono::milliseconds limit) override {
        size_t received = 0;
        return read(buffer, count, limit, &received) == ReadOutcome::ok;
    }

    bool writeAll(const uint8_t* data, size_t count) override {
        const Clock::time_point deadline = Clock::now() + idle_;
        size_t sent = 0;
        while (sent < count) {
            const ssize_t n = ::send(fd_, data + sent, count - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (wait(POLLOUT, deadline) != ReadOutcome::ok) return false;
                continue;
            }
            return false;
        }
        return true;
    }

  private:
    ReadOutcome wait(short events, Clock::time_point deadline) {
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return ReadOutcome::timedOut;
            pollfd fds[2] = {{fd_, events, 0}, {stopFd_, POLLIN, 0}};
            const int ready =
                ::poll(fds, 2, static_cast<int>(std::min<int64_t>(left.count(), 1000)));
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) return ReadOutcome::failed;
            if (fds[1].revents != 0) return ReadOutcome::stopped;
            if (fds[0].revents != 0) return ReadOutcome::ok;
        }
    }

    int fd_;
    int stopFd_;
    std::chrono::milliseconds idle_;
};

}  // namespace

struct ReferenceServer::Impl {
    LogSink sink;
    std::mutex logMutex;
    std::shared_ptr<IntegratedSignOnCompletion> completion;
    std::shared_ptr<const ServerConfig> config;
    int listenFd = -1;
    int stopPipe[2] = {-1, -1};
    uint16_t boundPort = 0;
    std::string boundEndpoint;
    std::thread acceptor;
    bool running = false;

    struct Worker {
        std::thread thread;
        std::atomic<bool> done{false};
    };
    std::list<Worker> workers;  // touched by the acceptor thread, then by stop()

    void log(const std::string& line) {
        std::lock_guard<std::mutex> lock(logMutex);
        if (sink) {
            sink(line);
        } else {
            std::fprintf(stderr, "%s\n", line.c_str());
            std::fflush(stderr);
        }
    }

    void reapWorkers() {
        for (auto it = workers.begin(); it != workers.end();) {
            if (it->done.load()) {
                it->thread.join();
                it = workers.erase(it);
            } else {
                ++it;
            }
        }
    }

    void acceptLoop() {
        for (;;) {
            pollfd fds[2] = {{listenFd, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
            const int ready = ::poll(fds, 2, -1);
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0 || fds[1].revents != 0) return;
            sockaddr_storage peer{};
            socklen_t length = sizeof peer;
            const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &length,
                                     SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                // Out of descriptors: give the running connections a moment to end.
                if (errno == EMFILE || errno == ENFILE) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
                continue;
            }
            reapWorkers();
            const std::string peerName = peerText(peer);
            if (workers.size() >= config->maxConnections) {
                log("peer=" + peerName + " refused: " + std::to_string(workers.size()) +
                    " connections already open");
                ::close(fd);
                continue;
            }
            Worker& worker = workers.emplace_back();
            try {
                worker.thread = std::thread([this, fd, peerName, &worker] {
                    serveConnection(fd, peerName);
                    worker.done.store(true);
                });
            } catch (const std::system_error&) {
                workers.pop_back();
                log("peer=" + peerName + " refused: no thread for it");
                ::close(fd);
            }
        }
    }

    void logRequest(const std::string& peer, const RequestHead& head, const char* command,
                    uint16_t status, const std::string& note) {
        std::string line = "peer=" + peer +
                           " user=" + (head.userName ? quoted(*head.userName) : std::string("?")) +
                           " command=" + command + " layout=" + layoutName(head.layout) +
                           " status=" + std::to_string(status);
        if (!note.empty()) line += " note=" + quoted(note);
        log(line);
    }

    void serveConnection(int fd, const std::string& peer) {
        try {
            serveRequests(fd, peer);
        } catch (const std::exception& e) {
            log("peer=" + peer + " closed: " + quoted(e.what()));
        }
        ::close(fd);
    }

    void serveRequests(int fd, const std::string& peer) {
        const ServerConfig& cfg = *config;
        const std::chrono::milliseconds idle(uint64_t(cfg.idleTimeoutSeconds) * 1000);
        SocketStream stream(fd, stopPipe[0], idle);
        Session session;
        uint8_t head[kHeadSize];
        Bytes body(kMaxBody);
        for (;;) {
            size_t got = 0;
            const ReadOutcome outcome = stream.read(head, kHeadSize, idle, &got);
            if (outcome != ReadOutcome::ok) {
                if (outcome == ReadOutcome::timedOut) {
                    log("peer=" + peer + " closed: idle for " +
                        std::to_string(cfg.idleTimeoutSeconds) + " s");
                } else if (outcome == ReadOutcome::closed && got != 0) {
                    log("peer=" + peer + " closed: truncated head of " + std::to_string(got) +
                        " bytes");
                }
                return;
            }
            const std::optional<Layout> layout = detectLayout(head);
            if (!layout) {
                // Guess the layout from its marker so the refusal is readable, and
                // trust the announced length only when a body of that size may follow.
                const Layout guess = get16(head, headOffsets(Layout::extended).serverLevel) == 1
                                         ? Layout::extended
                                         : Layout::legacy;
                const RequestHead view = parseRequestHead(head, guess);
                const std::string name = "unknown(" + std::to_string(view.commandCode) + ")";
                const bool bounded =
                    view.messageLength >= kHeadSize && view.messageLength <= kHeadSize + kMaxBody;
                const bool resynchronised =
                    bounded && stream.readExact(body.data(), view.messageLength - kHeadSize, idle);
                const Reply reply =
                    refusal(guess, kStatusUnknownCommand, cfg.protocolLevel,
                            resynchronised ? "unknown command" : "unknown command, stream lost");
                logRequest(peer, view, name.c_str(), reply.status, reply.note);
                if (!stream.writeAll(reply.bytes.data(), reply.bytes.size()) || !resynchronised) {
                    return;
                }
                continue;
            }
            const RequestHead view = parseRequestHead(head, *layout);
            const CommandInfo& info = *findCommand(view.commandCode);
            auto refuse = [&](const std::string& why) {
                const Reply reply = refusal(*layout, kStatusMalformed, cfg.protocolLevel, why);
                logRequest(peer, view, info.name, reply.status, reply.note);
                return stream.writeAll(reply.bytes.data(), reply.bytes.size());
            };
            if (view.messageLength < kHeadSize || view.messageLength > kHeadSize + kMaxBody) {
                refuse("messageLength " + std::to_string(view.messageLength) +
                       " out of range, stream lost");
                return;
            }
            const size_t bodyLength = view.messageLength - kHeadSize;
            size_t bodyGot = 0;
            if (stream.read(body.data(), bodyLength, idle, &bodyGot) != ReadOutcome::ok) {
                refuse("truncated body: " + std::to_string(bodyGot) + " of " +
                       std::to_string(bodyLength) + " bytes");
                return;
            }
            std::string problem;
            if (bodyLength != info.bodySize) {
                problem = "messageLength " + std::to_string(view.messageLength) + ", expected " +
                          std::to_string(kHeadSize + info.bodySize);
            } else if (info.fixedLayout && *info.fixedLayout != *layout) {
                problem = std::string("must use the ") + layoutName(*info.fixedLayout) + " layout";
            } else if (!view.userName) {
                problem = "unterminated user name";
            }
            if (!problem.empty()) {
                if (!refuse(problem)) return;
                continue;
            }
            const Reply reply = handleRequest(cfg, session, view, body.data());
            logRequest(peer, view, info.name, reply.status, reply.note);
            if (!stream.writeAll(reply.bytes.data(), reply.bytes.size())) return;
            if (reply.integrated) {
                if (!completion) {
                    log("peer=" + peer +
                        " integrated sign-on: no completion available, not signed on");
                    continue;
                }
                const std::optional<std::string> user =
                    completion->complete(stream, *reply.integrated);
                if (!user) {
                    log("peer=" + peer + " integrated sign-on failed, closed");
                    return;
                }
                session.signedOn = true;
                session.user = *user;
                log("peer=" + peer + " integrated sign-on completed for " + quoted(*user));
            }
        }
    }
};

ReferenceServer::ReferenceServer(LogSink sink) : impl_(std::make_unique<Impl>()) {
    impl_->sink = std::move(sink);
}

ReferenceServer::~ReferenceServer() {
    stop();
}

void ReferenceServer::setIntegratedCompletion(
    std::shared_ptr<IntegratedSignOnCompletion> completion) {
    impl_->completion = std::move(completion);
}

bool ReferenceServer::start(ServerConfig config, const std::string& address, uint16_t port,
                            std::string* error) {
    auto failWith = [&](const std::string& why) {
        if (error) *error = why;
        if (impl_->listenFd >= 0) ::close(impl_->listenFd);
        impl_->listenFd = -1;
        for (int& fd : impl_->stopPipe) {
            if (fd >= 0) ::close(fd);
            fd = -1;
        }
        return false;
    };
    // Checked before anything that failWith would undo: that belongs to the
    // server already running.
    if (impl_->running) {
        if (error != nullptr) *error = "already running";
        return false;
    }
    sockaddr_storage bindAddress{};
    socklen_t bindLength = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&bindAddress);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&bindAddress);
    if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        bindLength = sizeof *v4;
    } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        bindLength = sizeof *v6;
    } else {
        return failWith("not an IPv4 or IPv6 address: " + address);
    }
    if (::pipe2(impl_->stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return failWith(std::string("pipe: ") + std::strerror(errno));
    }
    impl_->listenFd = ::socket(bindAddress.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (impl_->listenFd < 0) return failWith(std::string("socket: ") + std::strerror(errno));
    const int yes = 1;
    ::setsockopt(impl_->listenFd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(impl_->listenFd, reinterpret_cast<sockaddr*>(&bindAddress), bindLength) != 0) {
        return failWith("bind " + address + " port " + std::to_string(port) + ": " +
                        std::strerror(errno));
    }
    if (::listen(impl_->listenFd, 64) != 0) {
        return failWith(std::string("listen: ") + std::strerror(errno));
    }
    setNonBlocking(impl_->listenFd);
    sockaddr_storage bound{};
    socklen_t boundLength = sizeof bound;
    ::getsockname(impl_->listenFd, reinterpret_cast<sockaddr*>(&bound), &boundLength);
    impl_->boundEndpoint = peerText(bound);
    impl_->boundPort = bound.ss_family == AF_INET6
                           ? ntohs(reinterpret_cast<sockaddr_in6&>(bound).sin6_port)
                           : ntohs(reinterpret_cast<sockaddr_in&>(bound).sin_port);
    impl_->config = std::make_shared<const ServerConfig>(std::move(config));
    impl_->acceptor = std::thread([this] { impl_->acceptLoop(); });
    impl_->running = true;
    return true;
}

uint16_t ReferenceServer::port() const {
    return impl_->boundPort;
}

std::string ReferenceServer::endpoint() const {
    return impl_->boundEndpoint;
}

void ReferenceServer::stop() {
    if (!impl_->running) return;
    const uint8_t signal = 1;
    [[maybe_unused]] const ssize_t written = ::write(impl_->stopPipe[1], &signal, 1);
    impl_->acceptor.join();
    for (auto& worker : impl_->workers) worker.thread.join();
    impl_->workers.clear();
    ::close(impl_->listenFd);
    impl_->listenFd = -1;
    for (int& fd : impl_->stopPipe) {
        ::close(fd);
        fd = -1;
    }
    impl_->running = false;
}

}  // namespace tvbase::server
