// The reference server: listens on one address and serves every connection
// from one event loop, each connection a small state machine over the pure
// request handling (classify, handle, log). Bounded everywhere a client could
// make it hold something: connections in all and per address, the time to the
// first request, idle time, progress of a write, and one list response in
// memory per connection.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "config.h"
#include "integrated_signon.h"
#include "log_line.h"

namespace tvbase::server {

enum class LogLevel { info, warning };
const char* logLevelName(LogLevel level);
// A log line as the server writes it to standard error: a UTC timestamp with
// milliseconds, the level, the text.
std::string timestampedLine(LogLevel level, const std::string& text);

class ReferenceServer {
  public:
    // Receives each log line without its newline; by default lines go to stderr
    // with a UTC timestamp and the level in front. Called one line at a time.
    using LogSink = std::function<void(const std::string& line)>;
    using LeveledSink = std::function<void(LogLevel level, const std::string& line)>;

    explicit ReferenceServer(LogSink sink = {});
    explicit ReferenceServer(LeveledSink sink);
    ~ReferenceServer();  // stops
    ReferenceServer(const ReferenceServer&) = delete;
    ReferenceServer& operator=(const ReferenceServer&) = delete;

    // The form of the lines written to standard error when there is no sink;
    // call before start. Text unless told.
    void setLogFormat(log_line::Format format);

    // Takes over the integrated sign-on after its head-only answer; call before
    // start. Without one, integrated sign-ons never complete.
    void setIntegratedCompletion(std::shared_ptr<IntegratedSignOnCompletion> completion);

    // Binds address (IPv4 or IPv6 text) and port (0: any free port) and starts
    // serving. False, with the reason in *error, when it cannot.
    bool start(ServerConfig config, const std::string& address, uint16_t port,
               std::string* error = nullptr);
    // Connections accepted from now on are served by config. Open ones answer
    // their next query from it (the environment, the two lists, the web-server
    // information), so a client that stays signed on sees hosts change state;
    // they keep the rules they opened with: users and passwords, the key
    // phrase, levels, limits and faults. A list being sent when the reload
    // comes is finished from the configuration it started with.
    void reload(ServerConfig config);
    // The bound port once started.
    uint16_t port() const;
    // "127.0.0.1:9367" or "[::1]:9367".
    std::string endpoint() const;
    // Stops accepting, ends every connection and waits for the loop.
    void stop();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tvbase::server
