// Who may open a connection: the rules the server applies at accept, apart
// from the sockets, so that they can be tested with made-up counts and times.
//   - Connections not yet signed on are dropped early and at random as they
//     fill their share (the ssh daemon's MaxStartups start:rate:full).
//   - A source address whose connections end without one complete request
//     earns a penalty and, past a minimum, is refused until the penalty runs
//     out (the ssh daemon's PerSourcePenalties).
//   - An address that recently signed on correctly is spared the early drop
//     and the penalty: a user behind a shared address is not shut out by what
//     others there do. A penalized address may still hold one connection not
//     yet signed on, so that a real user there can sign on, which lifts it.
//   - Refusals are logged once, then counted and summed up.
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <unordered_map>

#include "config.h"

namespace tvbase::server {

using Clock = std::chrono::steady_clock;

// Whether a new connection is dropped, with `open` connections not signed
// on: never below the start, always from the maximum (both capped at
// maxConnections), in between when roll (0..99) falls under a chance that
// grows linearly from unauthenticatedDropPercent to 100.
bool dropsUnauthenticated(unsigned open, const ServerConfig& config, unsigned roll);

class SourcePenalties {
  public:
    // At most this many addresses are remembered; beyond, new ones earn none.
    static constexpr size_t kMaxAddresses = 65536;

    // True while address's penalty is enforced.
    bool refuses(const std::string& address, Clock::time_point now);
    // A connection from address ended without one complete request. The line
    // to log when that makes the penalty enforced.
    std::optional<std::string> earn(const std::string& address, const ServerConfig& config,
                                    Clock::time_point now);
    // A right sign-on came from address: whoever is there is no prober.
    void lift(const std::string& address) { penalties_.erase(address); }
    void clear() { penalties_.clear(); }

  private:
    // Until when it runs, and whether it has grown past the minimum, from
    // when on it is enforced until it runs out.
    struct Penalty {
        Clock::time_point until{};
        bool enforced = false;
    };
    std::unordered_map<std::string, Penalty> penalties_;
};

// Addresses that recently signed on correctly, at most kMaxAddresses (when
// full, new ones are not remembered until old ones run out).
class RecentSignOns {
  public:
    static constexpr size_t kMaxAddresses = 65536;
    static constexpr auto kRemembered = std::chrono::hours(1);

    void remember(const std::string& address, Clock::time_point now) {
        if (times_.size() >= kMaxAddresses && !times_.count(address)) {
            std::erase_if(times_,
                          [&](const auto& entry) { return now - entry.second > kRemembered; });
            if (times_.size() >= kMaxAddresses) return;
        }
        times_[address] = now;
    }
    bool recent(const std::string& address, Clock::time_point now) const {
        const auto it = times_.find(address);
        return it != times_.end() && now - it->second <= kRemembered;
    }
    void clear() { times_.clear(); }

  private:
    std::unordered_map<std::string, Clock::time_point> times_;
};

// Connections refused at accept: the first of a quiet spell is logged at once,
// the rest counted and summed up every kSummaryInterval.
class RefusalLog {
  public:
    static constexpr auto kSummaryInterval = std::chrono::seconds(10);

    enum class Why { atCapacity, perAddress, unauthenticated, penalized };

    // The line to log now, or nothing when the refusal is only counted.
    std::optional<std::string> refused(Why why, const std::string& peer, const ServerConfig& cfg) {
        ++counts_[static_cast<int>(why)];
        if (logged_) return std::nullopt;
        logged_ = true;
        lastLine_ = Clock::now();
        counts_ = {};
        return "peer=" + peer + " refused: " + reason(why, cfg) +
               "; further refusals are summed up every " +
               std::to_string(kSummaryInterval.count()) + " s";
    }

    // The summary line when one is due (or forced, at the end).
    std::optional<std::string> summary(bool force) {
        if (!logged_) return std::nullopt;
        if (!force && Clock::now() - lastLine_ < kSummaryInterval) return std::nullopt;
        const unsigned total = counts_[0] + counts_[1] + counts_[2] + counts_[3];
        if (total == 0) {
            logged_ = false;
            return std::nullopt;
        }
        std::string line = "refused " + std::to_string(total) +
                           " more connections: " + std::to_string(counts_[0]) + " at capacity, " +
                           std::to_string(counts_[1]) + " over the per-address limit";
        if (counts_[2] != 0) line += ", " + std::to_string(counts_[2]) + " not yet signed on";
        if (counts_[3] != 0)
            line += ", " + std::to_string(counts_[3]) + " from penalized addresses";
        counts_ = {};
        lastLine_ = Clock::now();
        return line;
    }

    void reset() {
        logged_ = false;
        counts_ = {};
    }

  private:
    static std::string reason(Why why, const ServerConfig& cfg) {
        switch (why) {
            case Why::atCapacity:
                return std::to_string(cfg.maxConnections) + " connections open";
            case Why::perAddress:
                return std::to_string(cfg.maxConnectionsPerAddress) +
                       " connections open from its address";
            case Why::unauthenticated:
                return "too many connections not yet signed on (dropped at random from " +
                       std::to_string(cfg.unauthenticatedStart) + ", all from " +
                       std::to_string(cfg.maxUnauthenticated) + ")";
            case Why::penalized:
                return "its address is penalized for connections that never completed a "
                       "request";
        }
        return {};
    }

    std::array<unsigned, 4> counts_{};
    Clock::time_point lastLine_{};
    bool logged_ = false;
};

}  // namespace tvbase::server
