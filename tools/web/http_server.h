// The HTTP servers of the console: cpp-httplib's request handling, fed by a
// connection stream of ours that bounds what one request head may hold. The
// library's own socket stream reads header lines without a limit on their
// number; ours refuses a head past kMaxHeadBytes or kMaxHeadLines.
#pragma once

#include <httplib.h>

#include <cstddef>
#include <string>

namespace tvbase::web {

inline constexpr size_t kMaxHeadBytes = 16 * 1024;
inline constexpr size_t kMaxHeadLines = 64;  // the request line and 63 headers

// Counts the bytes of a request head as they are delivered and tells when it is
// over a limit. Pure over bytes, so that the fuzz harness runs it too.
class HeadLimiter {
  public:
    void reset() { *this = HeadLimiter(); }
    // How many of the next `wanted` bytes may be delivered (the head's budget).
    size_t allowance(size_t wanted) const;
    // Accounts delivered bytes; false once a limit is passed.
    bool account(const char* data, size_t size);
    bool inHead() const { return inHead_; }

  private:
    bool inHead_ = true;
    bool lineHasContent_ = false;
    size_t bytes_ = 0;
    size_t lines_ = 0;
};

// One accepted connection, plain or TLS, as httplib::Stream.
class ConnectionStream : public httplib::Stream {
  public:
    ConnectionStream(int fd, SSL* ssl, int readTimeoutSeconds, int writeTimeoutSeconds);
    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override { return fd_; }
    // Waits for the first byte of a next request; false at the time-out or end.
    bool waitForRequest(int timeoutSeconds);
    void newRequest() { limiter_.reset(); }

  private:
    int fd_;
    SSL* ssl_;
    int readTimeoutSeconds_;
    int writeTimeoutSeconds_;
    char buffer_[4096];
    size_t start_ = 0;
    size_t end_ = 0;
    HeadLimiter limiter_;
};

// Shared loop of both servers: up to keepAliveMax requests on one connection.
template <class ProcessOne>
void serveRequests(ConnectionStream& stream, size_t keepAliveMax, int firstTimeout,
                   int keepAliveTimeout, ProcessOne processOne) {
    for (size_t left = keepAliveMax; left > 0; --left) {
        if (!stream.waitForRequest(left == keepAliveMax ? firstTimeout : keepAliveTimeout)) return;
        stream.newRequest();
        bool closed = false;
        if (!processOne(left == 1, closed) || closed) return;
    }
}

class PlainServer : public httplib::Server {
  private:
    bool process_and_close_socket(socket_t sock) override;
};

class TlsServer : public httplib::SSLServer {
  public:
    TlsServer(const char* certificate, const char* key) : httplib::SSLServer(certificate, key) {}

  private:
    bool process_and_close_socket(socket_t sock) override;
};

}  // namespace tvbase::web
