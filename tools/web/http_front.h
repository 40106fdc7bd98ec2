// The console's HTTP front: one event loop over Boost.Beast on Asio serves
// every connection, plain or TLS; no connection holds a thread. A request's
// head and its body each have one deadline over the whole of their reading
// (a client that sends a byte a second is cut when it passes, not kept alive
// by each byte), and so has the writing of an answer. The handlers, which wait
// on job servers, run on a pool of threads beside the loop, so that a slow
// call holds up no reading or writing of anyone's requests.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "http_message.h"

namespace tvbase::web {

struct FrontOptions {
    std::chrono::seconds headDeadline{10};  // the request line and headers, whole
    std::chrono::seconds bodyDeadline{10};
    std::chrono::seconds writeDeadline{10};
    std::chrono::seconds keepAliveIdle{5};  // between requests, before the next head starts
    size_t handlerThreads = 32;
    std::string certificateFile, keyFile;  // both set: TLS
};

// What the front calls. Both are called on a handler thread.
struct Application {
    std::function<void(const Request&, Response&)> handle;
    // The answer to a request the front refuses itself (head or body over a
    // limit, malformed, ...); path is empty when it was not read; peer is the
    // client's address.
    std::function<void(int status, const std::string& path, const std::string& peer, Response&)>
        refuse;
};

class Front {
  public:
    Front(FrontOptions options, Application application);
    ~Front();
    Front(const Front&) = delete;
    Front& operator=(const Front&) = delete;

    // Loads the certificate and key when TLS is asked; false with a message.
    bool prepare(std::string* error);
    // Binds host:port (0 asks the kernel for one) with SO_REUSEADDR alone, so
    // that a port in use is refused, and a queue as long as the system allows,
    // so that a burst of browsers is queued rather than reset. Returns the port,
    // or -1 with errno set.
    int bind(const std::string& host, int port);
    // Serves until stop(); 0 when stopped, else the errno that ended accepting.
    // Failures of one connection are skipped and a lack of descriptors or
    // memory is waited out, so that only a listener that is gone ends it.
    int run();
    // From any thread.
    void stop();

    // The loop, the pool and the listener; its connections reach it.
    struct State;

  private:
    std::unique_ptr<State> state_;
};

}  // namespace tvbase::web
