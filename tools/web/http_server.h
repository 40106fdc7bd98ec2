// The HTTP servers of the console: cpp-httplib's request handling, fed by a
// connection stream of ours that bounds what one request head may hold. The
// library's own socket stream reads header lines without a limit on their
// number; ours refuses a head past kMaxHeadBytes or kMaxHeadLines.
#pragma once

#include <httplib.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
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

// The listening socket as the console needs it, over httplib's own binding:
// httplib listens with a queue of 5 connections, and a burst of browsers (a
// shift starting, a script) overflows it; the kernel then answers with SYN
// cookies and resets connections whose cookie no longer checks out. The queue
// is widened to the system's limit after the bind. httplib also sets
// SO_REUSEPORT, which lets a second console share a port that one already
// serves; only SO_REUSEADDR is set, so a port in use is refused.
// Returns the port bound (0 asks the kernel for one), or -1 with errno set.
int bindListener(httplib::Server& server, std::atomic<socket_t>& listener, const std::string& host,
                 int port);

// Accepts connections on the bound listener and hands each to a pool from
// `newQueue` until `stopping` is set; then lets the pool finish what it holds.
// httplib's own loop ends at the first failed accept other than EMFILE and
// closes the listener, resetting every queued connection: one client that
// aborts in the queue, or a moment short of memory, would stop the console for
// everyone. Here failures of one connection are skipped, a lack of resources
// is waited out, and only a listener that is gone ends the loop.
// Returns 0 when stopped, else the errno that ended it.
int serveConnections(std::atomic<socket_t>& listener,
                     const std::function<httplib::TaskQueue*()>& newQueue,
                     const std::atomic<bool>& stopping,
                     const std::function<void(socket_t)>& handle);

// What the program needs of either server beyond httplib's interface.
class Listener {
  public:
    virtual ~Listener() = default;
    virtual int bindListener(const std::string& host, int port) = 0;
    virtual int serve(const std::atomic<bool>& stopping) = 0;
};

class PlainServer : public httplib::Server, public Listener {
  public:
    int bindListener(const std::string& host, int port) override {
        return web::bindListener(*this, svr_sock_, host, port);
    }
    int serve(const std::atomic<bool>& stopping) override {
        return serveConnections(svr_sock_, new_task_queue, stopping,
                                [this](socket_t sock) { process_and_close_socket(sock); });
    }

  private:
    bool process_and_close_socket(socket_t sock) override;
};

class TlsServer : public httplib::SSLServer, public Listener {
  public:
    TlsServer(const char* certificate, const char* key) : httplib::SSLServer(certificate, key) {}
    int bindListener(const std::string& host, int port) override {
        return web::bindListener(*this, svr_sock_, host, port);
    }
    int serve(const std::atomic<bool>& stopping) override {
        return serveConnections(svr_sock_, new_task_queue, stopping,
                                [this](socket_t sock) { process_and_close_socket(sock); });
    }

  private:
    bool process_and_close_socket(socket_t sock) override;
};

}  // namespace tvbase::web
