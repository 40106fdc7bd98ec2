// How often password sign-ons may be tried. After a refusal the next attempt
// waits, the wait doubling with each further failure up to the configured
// maximum, counted three ways:
//   - per connection, kept with the connection;
//   - per source address, over every name it tries, so that spraying many
//     names from one address slows down as guessing one name does;
//   - per name, over every address, so that guessing one name from many
//     addresses slows down too. That wait holds only attempts from addresses
//     with failures of their own: a sign-on from a clean address is never held
//     behind another address's failures, so an attacker cannot keep a user out.
// A success clears what its connection and address did for the name, and
// nothing of another address's record. No I/O and no clock of its own, so the
// rules can be tested with made-up times.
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
    // Names and addresses with recent failures the pacing remembers, each;
    // beyond this the oldest is forgotten, so guessed names or many addresses
    // cannot grow the tables without end.
    static constexpr size_t kMaxRemembered = 4096;
    // Per name, the addresses whose failures it keeps apart.
    static constexpr size_t kMaxAddressesPerName = 256;
    static constexpr auto kForgetAfter = std::chrono::minutes(15);

    // When an attempt for name from address on this connection may be checked.
    Clock::time_point allowedAt(const ConnectionPacing& connection, const std::string& address,
                                const std::string& name, Clock::time_point now) const;

    struct Failure {
        unsigned onConnection = 0;          // failures on this connection, this one included
        unsigned forName = 0;               // failures for the name
        unsigned fromAddress = 0;           // failures from the address, over every name
        std::chrono::milliseconds wait{0};  // before this connection's next attempt
    };
    Failure failed(const ServerConfig& config, ConnectionPacing& connection,
                   const std::string& address, const std::string& name, Clock::time_point now);
    void succeeded(const ServerConfig& config, ConnectionPacing& connection,
                   const std::string& address, const std::string& name);
    void clear() {
        names_.clear();
        addresses_.clear();
    }

  private:
    struct Record {
        unsigned count = 0;
        Clock::time_point last{};
        Clock::time_point nextAt{};
    };
    struct NameRecord : Record {
        std::unordered_map<std::string, unsigned> byAddress;  // count, split by address
    };
    template <typename Map>
    static void forgetOld(Map& map, Clock::time_point now);

    std::unordered_map<std::string, NameRecord> names_;
    std::unordered_map<std::string, Record> addresses_;
};

// The wait after the given number of failures: the first delay, doubled for
// each failure after the first, never beyond the maximum (of the per-address
// wait when forAddress).
std::chrono::milliseconds failureDelay(const ServerConfig& config, unsigned failures,
                                       bool forAddress = false);

}  // namespace tvbase::server
