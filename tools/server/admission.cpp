/*
 * Decides which new connections to turn away, from counts, times and a roll that the caller
 * supplies. The drop rule keeps no state; penalties are kept by address, where earn() extends them
 * and refuses() consults them.
 */
#include "admission.h"

#include <algorithm>

namespace tvbase::server {

bool dropsUnauthenticated(unsigned open, const ServerConfig& config, unsigned roll) {
    const unsigned full = std::min(config.maxUnauthenticated, config.maxConnections);
    const unsigned start = std::min(config.unauthenticatedStart, full);
    if (open < start) return false;
    if (open >= full) return true;
    const unsigned rate = config.unauthenticatedDropPercent;
    // Here start < full, so the divisor is not zero. With start 10, full 60, rate 30 and 35 open,
    // the chance is 30 + 70 * 25 / 50 = 65: rolls 0 to 64 drop.
    const unsigned chance = rate + (100 - rate) * (open - start) / (full - start);
    return roll < chance;
}

bool SourcePenalties::refuses(const std::string& address, Clock::time_point now) {
    const auto it = penalties_.find(address);
    if (it == penalties_.end()) return false;
    if (it->second.until <= now) {
        penalties_.erase(it);
        return false;
    }
    return it->second.enforced;
}

std::optional<std::string> SourcePenalties::earn(const std::string& address,
                                                 const ServerConfig& config,
                                                 Clock::time_point now) {
    if (penalties_.size() >= kMaxAddresses) {
        std::erase_if(penalties_, [&](const auto& entry) { return entry.second.until <= now; });
        if (penalties_.size() >= kMaxAddresses) return std::nullopt;
    }
    Penalty& penalty = penalties_[address];
    // An expired penalty begins afresh, unenforced, so it must pass the minimum again.
    if (penalty.until <= now) penalty = {};
    // Time still left accumulates up to the maximum. At 5 s a failure and a 15 s minimum, three
    // failures at one instant reach 15 s, not yet enforced; a fourth makes 20 s and enforces it.
    penalty.until = std::min(
        std::max(penalty.until, now) + std::chrono::seconds(config.penaltyNoRequestSeconds),
        now + std::chrono::seconds(config.penaltyMaxSeconds));
    if (penalty.enforced || penalty.until <= now + std::chrono::seconds(config.penaltyMinSeconds)) {
        return std::nullopt;
    }
    penalty.enforced = true;
    return "address " + address + " penalized for " +
           std::to_string(std::chrono::ceil<std::chrono::seconds>(penalty.until - now).count()) +
           " s: its connections end without a complete request; its new ones are refused until "
           "the penalty runs out";
}

}  // namespace tvbase::server
