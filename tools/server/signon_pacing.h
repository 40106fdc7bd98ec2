// How often password sign-ons may be tried. After a refusal the next attempt
// waits, the wait doubling with each further failure up to the configured
// maximum, counted four ways:
//   - per connection, kept with the connection;
//   - per name, over every address, so that guessing one name from many
//     addresses slows down too. That wait holds only attempts from addresses
//     with failures of their own: a sign-on from a clean address is never held
//     behind another address's failures, so an attacker cannot keep a user out;
//   - per source address, by the distinct names that failed from it: spraying
//     many names from one address slows down, while one name guessed wrong
//     from a shared address (a NAT) holds no other name's sign-on there;
//   - over the whole server, a bound on the rate of failures (a bucket that
//     refills at a steady rate), so that spraying from many addresses cannot
//     grow the rate with the addresses. It holds attempts from addresses that
//     several names failed from, and attempts for names with failures.
// Trusted relays (consoles that many users reach the server through) are
// never clean and have no per-address wait: each name's wait holds every
// attempt through them, and the server-wide bound those for names with
// failures.
// Checks run beside the loop, so an attempt may be looked at while others are
// still being checked: it waits for them whenever their failing would hold it
// (another check from its address, or one for its name), as it would have had
// they been checked one after the other.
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
    // Per name, the addresses whose failures it keeps apart; per address, the
    // names.
    static constexpr size_t kMaxAddressesPerName = 256;
    static constexpr size_t kMaxNamesPerAddress = 256;
    static constexpr auto kForgetAfter = std::chrono::minutes(15);
    // How soon an attempt that waits for other checks is looked at again.
    static constexpr auto kRecheck = std::chrono::milliseconds(5);

    // When an attempt for name from address on this connection may be checked.
    Clock::time_point allowedAt(const ServerConfig& config, const ConnectionPacing& connection,
                                const std::string& address, const std::string& name,
                                Clock::time_point now) const;

    // A check for name from address has begun, or has ended (before its
    // outcome is counted with failed or succeeded).
    void checking(const std::string& address, const std::string& name);
    void checked(const std::string& address, const std::string& name);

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
        inFlight_.clear();
        namesInFlight_.clear();
        serverDue_ = {};
        checksInFlight_ = 0;
    }

  private:
    struct Record {
        unsigned count = 0;
        Clock::time_point last{};
        Clock::time_point nextAt{};
        std::unordered_map<std::string, unsigned> split;  // count, by address (of a name) or name
    };
    template <typename Map>
    static void forgetOld(Map& map, Clock::time_point now);
    bool isClean(const ServerConfig& config, const std::string& address,
                 Clock::time_point now) const;
    const Record* recent(const std::unordered_map<std::string, Record>& map, const std::string& key,
                         Clock::time_point now) const;

    std::unordered_map<std::string, Record> names_;
    std::unordered_map<std::string, Record> addresses_;
    // Checks under way, by address and by name.
    std::unordered_map<std::string, unsigned> inFlight_;
    std::unordered_map<std::string, unsigned> namesInFlight_;
    unsigned checksInFlight_ = 0;
    // The server-wide bucket as the time it would be empty again: each failure
    // moves it on by one interval; attempts are held while it lies more than
    // the burst ahead of now.
    Clock::time_point serverDue_{};
};

// The wait after the given number of failures: the first delay, doubled for
// each failure after the first, never beyond the maximum (of the per-address
// wait when forAddress).
std::chrono::milliseconds failureDelay(const ServerConfig& config, unsigned failures,
                                       bool forAddress = false);

// The wait an address earns from the distinct names that failed from it: none
// for one name (its own wait paces it), then as failureDelay for an address.
std::chrono::milliseconds addressDelay(const ServerConfig& config, size_t distinctNames);

// True when address is one of the configured trusted relays.
bool isTrustedRelay(const ServerConfig& config, const std::string& address);

}  // namespace tvbase::server
