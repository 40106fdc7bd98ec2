/*
 * Turns refusals into waiting times: failed counts a refusal for the connection, the name and the
 * address and sets a next-attempt time for each, allowedAt combines those times before an attempt
 * is checked, and succeeded takes back what the address did for the name. The tables have no lock,
 * so calls on one object must not overlap.
 */
#include "signon_pacing.h"

#include <algorithm>
#include <cstdint>

namespace tvbase::server {

std::chrono::milliseconds failureDelay(const ServerConfig& config, unsigned failures,
                                       bool forAddress) {
    // A maximum for addresses set below the general one is raised to it.
    const uint64_t most = forAddress ? std::max(config.signOnAddressDelayMaxMilliseconds,
                                                config.signOnFailureDelayMaxMilliseconds)
                                     : config.signOnFailureDelayMaxMilliseconds;
    uint64_t delay = config.signOnFailureDelayMilliseconds;
    // Stops doubling once the limit is reached, however many failures there are. With a first
    // delay of 500 ms and a maximum of 3000 the waits run 500, 1000, 2000, 3000, as the fourth
    // value, 4000, is cut below.
    for (unsigned i = 1; i < failures && delay < most; ++i) delay *= 2;
    return std::chrono::milliseconds(std::min(delay, most));
}

Clock::time_point SignOnPacing::allowedAt(const ConnectionPacing& connection,
                                          const std::string& address, const std::string& name,
                                          Clock::time_point now) const {
    Clock::time_point allowed = connection.nextAt;
    const auto fromAddress = addresses_.find(address);
    // A record past its 15 minutes may still be in the table, so its age is tested here as well.
    if (fromAddress == addresses_.end() || now - fromAddress->second.last > kForgetAfter) {
        return allowed;  // a clean address
    }
    allowed = std::max(allowed, fromAddress->second.nextAt);
    if (auto it = names_.find(name); it != names_.end() && now - it->second.last <= kForgetAfter) {
        allowed = std::max(allowed, it->second.nextAt);
    }
    return allowed;
}

SignOnPacing::Failure SignOnPacing::failed(const ServerConfig& config, ConnectionPacing& connection,
                                           const std::string& address, const std::string& name,
                                           Clock::time_point now) {
    // Makes room before the references below are taken, since dropping an entry afterwards could
    // leave one of them dangling.
    forgetOld(names_, now);
    forgetOld(addresses_, now);
    NameRecord& forName = names_[name];
    if (now - forName.last > kForgetAfter) forName = {};
    Record& fromAddress = addresses_[address];
    if (now - fromAddress.last > kForgetAfter) fromAddress = {};
    ++forName.count;
    forName.last = now;
    // Beyond 256 addresses a new one still raises the name's count but gets no share of its own,
    // so succeeded has nothing to take back for it.
    if (forName.byAddress.size() < kMaxAddressesPerName || forName.byAddress.count(address)) {
        ++forName.byAddress[address];
    }
    ++fromAddress.count;
    fromAddress.last = now;
    ++connection.failures;
    const auto connectionDelay = failureDelay(config, connection.failures);
    const auto addressDelay = failureDelay(config, fromAddress.count, true);
    const auto nameDelay = failureDelay(config, forName.count);
    connection.nextAt = now + connectionDelay;
    fromAddress.nextAt = now + addressDelay;
    forName.nextAt = now + nameDelay;
    return {connection.failures, forName.count, fromAddress.count,
            std::max({connectionDelay, addressDelay, nameDelay})};
}

void SignOnPacing::succeeded(const ServerConfig& config, ConnectionPacing& connection,
                             const std::string& address, const std::string& name) {
    connection = {};
    auto forName = names_.find(name);
    if (forName == names_.end()) return;
    auto share = forName->second.byAddress.find(address);
    if (share == forName->second.byAddress.end()) return;
    // What this address did for the name is forgiven; another address's
    // failures for it, and its own for other names, stay.
    const unsigned count = share->second;
    forName->second.byAddress.erase(share);
    forName->second.count -= std::min(count, forName->second.count);
    if (forName->second.count == 0) {
        names_.erase(forName);
    } else {
        // The wait the failures left earn, from the last of them.
        forName->second.nextAt = forName->second.last + failureDelay(config, forName->second.count);
    }
    if (auto fromAddress = addresses_.find(address); fromAddress != addresses_.end()) {
        // The address record can be dropped and begun again while the name still holds the old
        // share, so the share may exceed the count; the clamp keeps the unsigned value from
        // wrapping.
        fromAddress->second.count -= std::min(count, fromAddress->second.count);
        if (fromAddress->second.count == 0) addresses_.erase(fromAddress);
    }
}

template <typename Map>
void SignOnPacing::forgetOld(Map& map, Clock::time_point now) {
    // Nothing is scanned until the table is full; then expired entries go first and, if needed,
    // the oldest until 4095 remain, leaving room for the one the caller adds.
    if (map.size() < kMaxRemembered) return;
    std::erase_if(map, [&](const auto& entry) { return now - entry.second.last > kForgetAfter; });
    while (map.size() >= kMaxRemembered) {
        auto oldest = std::min_element(map.begin(), map.end(), [](const auto& a, const auto& b) {
            return a.second.last < b.second.last;
        });
        map.erase(oldest);
    }
}

}  // namespace tvbase::server
