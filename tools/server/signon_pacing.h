// How often password sign-ons may be tried: after a refusal the next attempt
// waits, the wait doubling with each further failure up to the configured
// maximum. No I/O and no clock of its own, so the rules can be tested with
// made-up times.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <unordered_map>

#include "config.h"

namespace tvbase::server {

using Clock = std::chrono::steady_clock;

// What one connection has done: its own failures, kept with the connection.
struct ConnectionPacing {
    unsigned failures = 0;
    Clock::time_point nextAt{};
};

class SignOnPacing {
  public:
    // Names with recent failures the pacing remembers; beyond this the oldest
    // is forgotten, so guessed names cannot grow the table without end.
    static constexpr size_t kMaxRemembered = 4096;
    static constexpr auto kForgetAfter = std::chrono::minutes(15);

    // When an attempt for name on this connection may be checked.
    Clock::time_point allowedAt(const ConnectionPacing& connection, const std::string& name) const;

    struct Failure {
        unsigned onConnection = 0;          // failures on this connection, this one included
        unsigned forName = 0;               // failures for the name
        std::chrono::milliseconds wait{0};  // before the next attempt may be checked
    };
    Failure failed(const ServerConfig& config, ConnectionPacing& connection,
                   const std::string& name, Clock::time_point now);
    void succeeded(ConnectionPacing& connection, const std::string& name);
    void clear() { names_.clear(); }

  private:
    struct Record {
        unsigned count = 0;
        Clock::time_point last{};
        Clock::time_point nextAt{};
    };
    void forgetOld(Clock::time_point now);

    std::unordered_map<std::string, Record> names_;
};

// The wait after the given number of failures: the first delay, doubled for
// each failure after the first, never beyond the maximum.
std::chrono::milliseconds failureDelay(const ServerConfig& config, unsigned failures);

}  // namespace tvbase::server
