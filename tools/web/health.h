// Whether the job server the console was started with takes connections: a
// plain TCP connect within a short bound, its answer kept for a moment so
// that a storm of readiness probes does not become a storm of connects on the
// job server.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace tvbase::web {

// True when a TCP connection to host:port is made within limit. A host name
// (not an address) is looked up first, which the bound does not cover.
bool tcpReachable(const std::string& host, uint16_t port, std::chrono::milliseconds limit);

class ServerReach {
  public:
    static constexpr std::chrono::milliseconds kConnectLimit{1000};
    // Each connect that sends no request earns the console's address a second
    // of the job server's penalty (unless it is a trusted relay there), which
    // wears off in real time: kept longer than that, probes never add up to a
    // refusal of the console's own sign-ons.
    static constexpr std::chrono::milliseconds kKeepFor{2000};

    // The last answer while it is fresh, else a new connect. While one probe
    // connects, the others take the previous answer instead of waiting.
    bool reachable(const std::string& host, uint16_t port);

  private:
    std::mutex mutex_;
    std::optional<bool> last_;
    std::chrono::steady_clock::time_point checkedAt_;
    bool checking_ = false;
};

}  // namespace tvbase::web
