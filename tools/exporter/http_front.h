// The exporter's HTTP side, sized for a scraper rather than browsers: one
// thread reads request heads from every connection with poll (each head at
// most kMaxHeadBytes, read within kHeadDeadline of the accept), a fixed pool
// of workers answers complete requests, and every connection is closed after
// its answer. No thread is made per connection, and a client that sends
// slowly, or nothing, holds a slot only until its deadline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tvbase::exporter {

inline constexpr size_t kMaxHeadBytes = 8192;
inline constexpr std::chrono::seconds kHeadDeadline{10};
inline constexpr std::chrono::seconds kSendDeadline{10};

struct Request {
    std::string method;
    std::string path;
    std::map<std::string, std::string> query;    // decoded; a repeated name keeps its first value
    std::map<std::string, std::string> headers;  // names in lower case
};

struct Response {
    int status = 200;
    std::string contentType = "text/plain; charset=utf-8";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// Parses a whole head (request line and header lines, up to the empty line).
// nullopt for anything malformed: a bad request line, a version other than
// HTTP/1.0 or 1.1, a bad percent escape, a header line without a colon, a
// request with a body.
std::optional<Request> parseRequestHead(const std::string& head);
// The answer's bytes, with Content-Length and Connection: close.
std::string responseBytes(const Response& response, bool withBody);

class HttpFront {
  public:
    using Handler = std::function<Response(const Request&)>;
    struct Options {
        std::string listen = "127.0.0.1";
        uint16_t port = 0;
        int workers = 4;
        int maxConnections = 64;  // connections being read or waiting for a worker
    };

    HttpFront(Options options, Handler handler);
    ~HttpFront();
    // Binds and listens; false with a message.
    bool open(std::string* error);
    uint16_t port() const { return boundPort_; }
    std::string address() const;
    // Serves until stop(); returns 0, or the errno that ended it.
    int serve();
    void stop();

  private:
    struct Pending {
        int fd;
        std::string head;
        std::chrono::steady_clock::time_point deadline;
    };
    struct Job {
        int fd;
        std::optional<Request> request;
    };
    void work();
    void refuse(int fd, int status);

    Options options_;
    Handler handler_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    uint16_t boundPort_ = 0;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Job> jobs_;
    int busy_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace tvbase::exporter
