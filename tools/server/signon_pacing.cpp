#include "signon_pacing.h"

#include <algorithm>
#include <cstdint>

namespace tvbase::server {

std::chrono::milliseconds failureDelay(const ServerConfig& config, unsigned failures) {
    uint64_t delay = config.signOnFailureDelayMilliseconds;
    for (unsigned i = 1; i < failures && delay < config.signOnFailureDelayMaxMilliseconds; ++i) {
        delay *= 2;
    }
    return std::chrono::milliseconds(
        std::min<uint64_t>(delay, config.signOnFailureDelayMaxMilliseconds));
}

Clock::time_point SignOnPacing::allowedAt(const ConnectionPacing& connection,
                                          const std::string& name) const {
    Clock::time_point allowed = connection.nextAt;
    if (auto it = names_.find(name); it != names_.end()) {
        allowed = std::max(allowed, it->second.nextAt);
    }
    return allowed;
}

SignOnPacing::Failure SignOnPacing::failed(const ServerConfig& config, ConnectionPacing& connection,
                                           const std::string& name, Clock::time_point now) {
    forgetOld(now);
    Record& forName = names_[name];
    if (now - forName.last > kForgetAfter) forName.count = 0;
    ++forName.count;
    forName.last = now;
    ++connection.failures;
    const auto connectionDelay = failureDelay(config, connection.failures);
    const auto nameDelay = failureDelay(config, forName.count);
    connection.nextAt = now + connectionDelay;
    forName.nextAt = now + nameDelay;
    return {connection.failures, forName.count, std::max(connectionDelay, nameDelay)};
}

void SignOnPacing::succeeded(ConnectionPacing& connection, const std::string& name) {
    connection = {};
    names_.erase(name);
}

void SignOnPacing::forgetOld(Clock::time_point now) {
    if (names_.size() < kMaxRemembered) return;
    std::erase_if(names_,
                  [&](const auto& entry) { return now - entry.second.last > kForgetAfter; });
    while (names_.size() >= kMaxRemembered) {
        auto oldest = std::min_element(
            names_.begin(), names_.end(),
            [](const auto& a, const auto& b) { return a.second.last < b.second.last; });
        names_.erase(oldest);
    }
}

}  // namespace tvbase::server
