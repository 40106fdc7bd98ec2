// The reference server: listens on one address, serves each connection on a
// thread of its own (at most the configured number at once), and writes one log
// line per request.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "config.h"
#include "integrated_signon.h"

namespace tvbase::server {

class ReferenceServer {
  public:
    // Receives each log line without its newline; by default lines go to stderr.
    // Called from the connection threads, one line at a time.
    using LogSink = std::function<void(const std::string& line)>;

    explicit ReferenceServer(LogSink sink = {});
    ~ReferenceServer();  // stops
    ReferenceServer(const ReferenceServer&) = delete;
    ReferenceServer& operator=(const ReferenceServer&) = delete;

    // Takes over the integrated sign-on after its head-only answer; call before
    // start. Without one, integrated sign-ons never complete.
    void setIntegratedCompletion(std::shared_ptr<IntegratedSignOnCompletion> completion);

    // Binds address (IPv4 or IPv6 text) and port (0: any free port) and starts
    // serving. False, with the reason in *error, when it cannot.
    bool start(ServerConfig config, const std::string& address, uint16_t port,
               std::string* error = nullptr);
    // The bound port once started.
    uint16_t port() const;
    // "127.0.0.1:9367" or "[::1]:9367".
    std::string endpoint() const;
    // Stops accepting, ends every connection and waits for their threads.
    void stop();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tvbase::server
