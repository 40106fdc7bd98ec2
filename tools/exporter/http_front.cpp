#include "http_front.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>

namespace tvbase::exporter {
namespace {

const char* reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        default:
            return "Error";
    }
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool percentDecode(const std::string& text, std::string* out) {
    out->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            *out += ' ';
        } else if (text[i] == '%') {
            if (i + 2 >= text.size()) return false;
            const int high = hexDigit(text[i + 1]), low = hexDigit(text[i + 2]);
            if (high < 0 || low < 0) return false;
            *out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            *out += text[i];
        }
    }
    return true;
}

std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool sendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::optional<Request> parseRequestHead(const std::string& head) {
    const size_t lineEnd = head.find("\r\n");
    if (lineEnd == std::string::npos) return std::nullopt;
    const std::string line = head.substr(0, lineEnd);
    const size_t space1 = line.find(' ');
    const size_t space2 =
        space1 == std::string::npos ? std::string::npos : line.find(' ', space1 + 1);
    if (space1 == std::string::npos || space2 == std::string::npos ||
        line.find(' ', space2 + 1) != std::string::npos)
        return std::nullopt;
    Request request;
    request.method = line.substr(0, space1);
    const std::string target = line.substr(space1 + 1, space2 - space1 - 1);
    const std::string version = line.substr(space2 + 1);
    if (version != "HTTP/1.1" && version != "HTTP/1.0") return std::nullopt;
    if (request.method.empty() || target.empty() || target.front() != '/') return std::nullopt;
    for (char c : request.method)
        if (c < 'A' || c > 'Z') return std::nullopt;
    for (unsigned char c : target)
        if (c <= 0x20 || c >= 0x7F) return std::nullopt;
    const size_t question = target.find('?');
    if (!percentDecode(target.substr(0, question), &request.path)) return std::nullopt;
    if (question != std::string::npos) {
        const std::string query = target.substr(question + 1);
        size_t start = 0;
        while (start <= query.size()) {
            size_t end = query.find('&', start);
            if (end == std::string::npos) end = query.size();
            const std::string pair = query.substr(start, end - start);
            if (!pair.empty()) {
                const size_t equals = pair.find('=');
                std::string name, value;
                if (!percentDecode(pair.substr(0, equals), &name) ||
                    !percentDecode(equals == std::string::npos ? "" : pair.substr(equals + 1),
                                   &value))
                    return std::nullopt;
                request.query.emplace(name, value);
            }
            start = end + 1;
        }
    }
    size_t at = lineEnd + 2;
    while (at < head.size()) {
        const size_t end = head.find("\r\n", at);
        if (end == std::string::npos) return std::nullopt;
        if (end == at) break;  // the empty line
        const std::string field = head.substr(at, end - at);
        const size_t colon = field.find(':');
        if (colon == std::string::npos || colon == 0 || field[0] == ' ' || field[0] == '\t')
            return std::nullopt;
        const std::string name = lower(field.substr(0, colon));
        if (name.find_first_of(" \t") != std::string::npos) return std::nullopt;
        request.headers.emplace(name, trim(field.substr(colon + 1)));
        at = end + 2;
    }
    // A scraper sends no body; one announced would be left unread in the stream.
    if (request.headers.count("transfer-encoding")) return std::nullopt;
    if (auto length = request.headers.find("content-length");
        length != request.headers.end() && length->second != "0")
        return std::nullopt;
    return request;
}

std::string responseBytes(const Response& response, bool withBody) {
    std::string out =
        "HTTP/1.1 " + std::to_string(response.status) + " " + reason(response.status) + "\r\n";
    out += "Content-Type: " + response.contentType + "\r\n";
    out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    out += "Connection: close\r\n";
    for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
    out += "\r\n";
    if (withBody) out += response.body;
    return out;
}

HttpFront::HttpFront(Options options, Handler handler)
    : options_(std::move(options)), handler_(std::move(handler)) {}

HttpFront::~HttpFront() {
    stop();
    for (std::thread& worker : workers_)
        if (worker.joinable()) worker.join();
    if (listener_ >= 0) ::close(listener_);
    for (int fd : wake_)
        if (fd >= 0) ::close(fd);
}

bool HttpFront::open(std::string* error) {
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(options_.port);
    if (const int rc = getaddrinfo(options_.listen.c_str(), port.c_str(), &hints, &found);
        rc != 0) {
        *error = "--listen " + options_.listen + ": not an IP address";
        return false;
    }
    listener_ = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const bool bound = listener_ >= 0 &&
                       ::bind(listener_, found->ai_addr, found->ai_addrlen) == 0 &&
                       ::listen(listener_, 128) == 0;
    const int why = errno;
    freeaddrinfo(found);
    if (!bound) {
        *error =
            "cannot listen on " + options_.listen + " port " + port + ": " + std::strerror(why);
        return false;
    }
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    boundPort_ =
        ntohs(address.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                            : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        *error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    for (int i = 0; i < options_.workers; ++i) workers_.emplace_back([this] { work(); });
    return true;
}

std::string HttpFront::address() const {
    return options_.listen.find(':') != std::string::npos ? "[" + options_.listen + "]"
                                                          : options_.listen;
}

void HttpFront::stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        stopping_ = true;
    }
    ready_.notify_all();
    if (wake_[1] >= 0) {
        const char byte = 0;
        [[maybe_unused]] const ssize_t n = ::write(wake_[1], &byte, 1);
    }
}

void HttpFront::refuse(int fd, int status) {
    Response response;
    response.status = status;
    response.body = std::string(reason(status)) + "\n";
    const std::string bytes = responseBytes(response, true);
    [[maybe_unused]] const ssize_t n =
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(fd);
}

void HttpFront::work() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
            if (stopping_ && jobs_.empty()) return;
            job = jobs_.front();
            jobs_.pop_front();
            ++busy_;
        }
        // Blocking from here, with a bound on each send: a reader that stops
        // reading holds this worker no longer than that.
        ::fcntl(job.fd, F_SETFL, ::fcntl(job.fd, F_GETFL) & ~O_NONBLOCK);
        timeval limit{static_cast<time_t>(kSendDeadline.count()), 0};
        ::setsockopt(job.fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        Response response;
        try {
            response = handler_(*job.request);
        } catch (const std::exception&) {
            // Memory ran out for an answer, most likely: this request fails,
            // the exporter goes on serving.
            response = Response{};
            response.status = 500;
            response.body = "the exporter could not answer\n";
        }
        sendAll(job.fd, responseBytes(response, job.request->method != "HEAD"));
        ::shutdown(job.fd, SHUT_WR);
        ::close(job.fd);
        {
            std::lock_guard lock(mutex_);
            --busy_;
        }
        const char byte = 0;  // a slot is free: the reader may accept again
        [[maybe_unused]] const ssize_t n = ::write(wake_[1], &byte, 1);
    }
}

int HttpFront::serve() {
    std::vector<Pending> pending;
    std::vector<pollfd> fds;
    // Out of descriptors: the listener stays readable, so it is left out of
    // the poll for a moment instead of spinning on it.
    auto acceptPausedUntil = std::chrono::steady_clock::time_point();
    for (;;) {
        size_t inFlight;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) break;
            inFlight = jobs_.size() + static_cast<size_t>(busy_);
        }
        const bool room =
            pending.size() + inFlight < static_cast<size_t>(options_.maxConnections) &&
            std::chrono::steady_clock::now() >= acceptPausedUntil;
        fds.clear();
        fds.push_back({wake_[0], POLLIN, 0});
        fds.push_back({listener_, static_cast<short>(room ? POLLIN : 0), 0});
        const auto now = std::chrono::steady_clock::now();
        auto next = now + std::chrono::hours(1);
        if (!room && acceptPausedUntil > now) next = acceptPausedUntil;
        for (const Pending& p : pending) {
            fds.push_back({p.fd, POLLIN, 0});
            next = std::min(next, p.deadline);
        }
        const int wait = static_cast<int>(std::max<int64_t>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1));
        if (::poll(fds.data(), fds.size(), wait) < 0 && errno != EINTR) return errno;
        if (fds[0].revents & POLLIN) {
            char drain[64];
            while (::read(wake_[0], drain, sizeof drain) > 0) {
            }
        }
        std::vector<Pending> still;
        for (size_t i = 0; i < pending.size(); ++i) {
            Pending& p = pending[i];
            const short events = fds[i + 2].revents;
            bool done = false;
            if (events & (POLLIN | POLLHUP | POLLERR)) {
                char buffer[2048];
                const ssize_t n = ::recv(p.fd, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                        still.push_back(p);
                        continue;
                    }
                    ::close(p.fd);  // gone before it asked anything
                    continue;
                }
                p.head.append(buffer, static_cast<size_t>(n));
                const size_t end = p.head.find("\r\n\r\n");
                if (end != std::string::npos) {
                    if (end + 4 > kMaxHeadBytes) {
                        refuse(p.fd, 431);
                        continue;
                    }
                    auto request = parseRequestHead(p.head.substr(0, end + 4));
                    if (!request) {
                        refuse(p.fd, 400);
                        continue;
                    }
                    {
                        std::lock_guard lock(mutex_);
                        jobs_.push_back({p.fd, std::move(request)});
                    }
                    ready_.notify_one();
                    done = true;
                } else if (p.head.size() > kMaxHeadBytes) {
                    refuse(p.fd, 431);
                    continue;
                }
            }
            if (done) continue;
            if (std::chrono::steady_clock::now() >= p.deadline) {
                refuse(p.fd, 408);
                continue;
            }
            still.push_back(p);
        }
        pending.swap(still);
        if (room && (fds[1].revents & POLLIN)) {
            for (;;) {
                const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd < 0) {
                    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                        acceptPausedUntil =
                            std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
                    break;
                }
                pending.push_back({fd, "", std::chrono::steady_clock::now() + kHeadDeadline});
                if (pending.size() + inFlight >= static_cast<size_t>(options_.maxConnections))
                    break;
            }
        }
    }
    for (const Pending& p : pending) ::close(p.fd);
    return 0;
}

}  // namespace tvbase::exporter
