#include "http_server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace tvbase::web {

// With 16380 bytes counted, a request for 100 gets 5; at 16385 it gets 0, which read() turns into
// a failure.
size_t HeadLimiter::allowance(size_t wanted) const {
    if (!inHead_) return wanted;
    // One byte past the limit is let through, so that account() can see it and
    // refuse the head rather than leave the parser waiting.
    const size_t left = kMaxHeadBytes + 1 - std::min(bytes_, kMaxHeadBytes + 1);
    return std::min(wanted, left);
}

bool HeadLimiter::account(const char* data, size_t size) {
    for (size_t i = 0; i < size && inHead_; ++i) {
        ++bytes_;
        if (bytes_ > kMaxHeadBytes) return false;
        const char c = data[i];
        if (c == '\n') {
            // Blank lines ahead of the request line do not end the head, since lines_ is still 0,
            // but their bytes count.
            if (!lineHasContent_ && lines_ > 0) {
                inHead_ = false;  // the blank line: the body (if any) follows
                break;
            }
            // The 64th line with content passes, the 65th is refused.
            if (lineHasContent_ && ++lines_ > kMaxHeadLines) return false;
            lineHasContent_ = false;
        } else if (c != '\r') {
            lineHasContent_ = true;
        }
    }
    return true;
}

namespace {

void setTimeout(int fd, int option, int seconds) {
    timeval limit{};
    limit.tv_sec = seconds;
    setsockopt(fd, SOL_SOCKET, option, &limit, sizeof limit);
}

// A hang-up or socket error also makes poll return a positive count, so true means only that the
// next call will not wait; that call then meets the error.
bool pollFor(int fd, short events, int seconds) {
    pollfd p{fd, events, 0};
    int rc;
    do {
        rc = ::poll(&p, 1, seconds * 1000);
    } while (rc < 0 && errno == EINTR);
    return rc > 0;
}

// Numeric flags avoid a name lookup; on failure ip and port keep the caller's values.
void addressOf(const sockaddr_storage& addr, socklen_t len, std::string& ip, int& port) {
    char host[NI_MAXHOST] = {};
    char serv[NI_MAXSERV] = {};
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&addr), len, host, sizeof host, serv,
                    sizeof serv, NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
        ip = host;
        port = std::atoi(serv);
    }
}

}  // namespace

ConnectionStream::ConnectionStream(int fd, SSL* ssl, int readTimeoutSeconds,
                                   int writeTimeoutSeconds)
    : fd_(fd), ssl_(ssl), readTimeoutSeconds_(readTimeoutSeconds),
      writeTimeoutSeconds_(writeTimeoutSeconds) {
    setTimeout(fd, SO_RCVTIMEO, readTimeoutSeconds);
    setTimeout(fd, SO_SNDTIMEO, writeTimeoutSeconds);
}

bool ConnectionStream::is_readable() const {
    // Bytes already buffered here or decrypted inside OpenSSL are invisible to poll, which could
    // time out although data is at hand.
    if (start_ < end_ || (ssl_ != nullptr && SSL_pending(ssl_) > 0)) return true;
    return pollFor(fd_, POLLIN, readTimeoutSeconds_);
}

bool ConnectionStream::is_writable() const {
    return pollFor(fd_, POLLOUT, writeTimeoutSeconds_);
}

bool ConnectionStream::waitForRequest(int timeoutSeconds) {
    if (start_ < end_ || (ssl_ != nullptr && SSL_pending(ssl_) > 0)) return true;
    return pollFor(fd_, POLLIN, timeoutSeconds);
}

ssize_t ConnectionStream::read(char* ptr, size_t size) {
    size = limiter_.allowance(size);
    if (size == 0) return -1;
    // Refills only when the buffer is drained. A refill may take in more than the allowance, since
    // the limit applies to delivery; the surplus stays for later reads, even across newRequest().
    if (start_ == end_) {
        ssize_t n;
        if (ssl_ != nullptr) {
            n = SSL_read(ssl_, buffer_, sizeof buffer_);
        } else {
            do {
                n = ::recv(fd_, buffer_, sizeof buffer_, 0);
            } while (n < 0 && errno == EINTR);
        }
        // End of stream, time-out and error all become -1, and the buffer stays empty.
        if (n <= 0) return -1;
        start_ = 0;
        end_ = static_cast<size_t>(n);
    }
    const size_t take = std::min(size, end_ - start_);
    std::memcpy(ptr, buffer_ + start_, take);
    start_ += take;
    if (!limiter_.account(ptr, take)) return -1;
    return static_cast<ssize_t>(take);
}

ssize_t ConnectionStream::write(const char* ptr, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n;
        if (ssl_ != nullptr) {
            // SSL_write takes an int length, so larger blocks go out in pieces.
            n = SSL_write(ssl_, ptr + done, static_cast<int>(std::min<size_t>(size - done, 1 << 30)));
        } else {
            // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE.
            n = ::send(fd_, ptr + done, size - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
        }
        if (n <= 0) return -1;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

void ConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (getpeername(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        addressOf(addr, len, ip, port);
}

void ConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        addressOf(addr, len, ip, port);
}

int bindListener(httplib::Server& server, std::atomic<socket_t>& listener, const std::string& host,
                 int port) {
    server.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    errno = 0;
    const int bound = port == 0 ? server.bind_to_any_port(host)
                                : (server.bind_to_port(host, port) ? port : -1);
    if (bound <= 0) {
        if (errno == 0) errno = EADDRNOTAVAIL;  // the name resolved to nothing bindable
        return -1;
    }
    // listen() again on a listening socket only resizes its queue.
    if (::listen(listener.load(), SOMAXCONN) != 0) return -1;
    return bound;
}

bool PlainServer::process_and_close_socket(socket_t sock) {
    {
        ConnectionStream stream(sock, nullptr, static_cast<int>(read_timeout_sec_),
                                static_cast<int>(write_timeout_sec_));
        // The first request may take the read time-out to arrive, later ones only the keep-alive
        // time-out.
        serveRequests(stream, keep_alive_max_count_, static_cast<int>(read_timeout_sec_),
                      static_cast<int>(keep_alive_timeout_sec_), [&](bool last, bool& closed) {
                          return process_request(stream, last, closed, nullptr);
                      });
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return true;
}

bool TlsServer::process_and_close_socket(socket_t sock) {
    SSL* ssl = SSL_new(ssl_context());
    if (ssl != nullptr) {
        // Built before the handshake, so that the socket time-outs already apply to SSL_accept.
        ConnectionStream stream(sock, ssl, static_cast<int>(read_timeout_sec_),
                                static_cast<int>(write_timeout_sec_));
        if (SSL_set_fd(ssl, sock) == 1 && SSL_accept(ssl) == 1) {
            serveRequests(stream, keep_alive_max_count_, static_cast<int>(read_timeout_sec_),
                          static_cast<int>(keep_alive_timeout_sec_),
                          [&](bool last, bool& closed) {
                              return process_request(stream, last, closed,
                                                     [ssl](httplib::Request& req) { req.ssl = ssl; });
                          });
            SSL_shutdown(ssl);
        }
        // SSL_free leaves the descriptor open, because SSL_set_fd does not hand over ownership; it
        // is closed below on every path.
        SSL_free(ssl);
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return true;
}

}  // namespace tvbase::web
