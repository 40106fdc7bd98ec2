#include "signon_pacing.h"

#include <algorithm>
#include <cstdint>

namespace tvbase::server {

namespace {

// One interval of the server-wide bucket.
Clock::duration serverInterval(const ServerConfig& config) {
    return std::chrono::microseconds(1000000 / std::max(1u, config.signOnFailuresPerSecond));
}

template <typename Map>
void countDown(Map& map, const std::string& key) {
    if (auto it = map.find(key); it != map.end() && --it->second == 0) map.erase(it);
}

}  // namespace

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

std::chrono::milliseconds addressDelay(const ServerConfig& config, size_t distinctNames) {
    if (distinctNames < 2) return std::chrono::milliseconds(0);
    return failureDelay(config, unsigned(std::min<size_t>(distinctNames, 64)), true);
}

bool isTrustedRelay(const ServerConfig& config, const std::string& address) {
    return std::find(config.trustedRelayAddresses.begin(), config.trustedRelayAddresses.end(),
                     address) != config.trustedRelayAddresses.end();
}

const SignOnPacing::Record* SignOnPacing::recent(const std::unordered_map<std::string, Record>& map,
                                                 const std::string& key,
                                                 Clock::time_point now) const {
    const auto it = map.find(key);
    if (it == map.end() || now - it->second.last > kForgetAfter) return nullptr;
    return &it->second;
}

bool SignOnPacing::isClean(const ServerConfig& config, const std::string& address,
                           Clock::time_point now) const {
    return !isTrustedRelay(config, address) && recent(addresses_, address, now) == nullptr;
}

Clock::time_point SignOnPacing::allowedAt(const ServerConfig& config,
                                          const ConnectionPacing& connection,
                                          const std::string& address, const std::string& name,
                                          Clock::time_point now) const {
    Clock::time_point allowed = connection.nextAt;
    // Whether checks still under way would hold the attempt if they failed.
    bool waitsForChecks = inFlight_.count(address) != 0;
    const bool relay = isTrustedRelay(config, address);
    if (isClean(config, address, now) && !waitsForChecks) return allowed;
    const Record* forName = recent(names_, name, now);
    if (forName != nullptr) allowed = std::max(allowed, forName->nextAt);
    waitsForChecks |= namesInFlight_.count(name) != 0;
    const Record* fromAddress = relay ? nullptr : recent(addresses_, address, now);
    if (fromAddress != nullptr) allowed = std::max(allowed, fromAddress->nextAt);
    // The server-wide bound holds the spraying (addresses several names failed
    // from) and the guessing (names with failures), not a user behind an
    // address where someone else got one name wrong.
    if (forName != nullptr || (fromAddress != nullptr && fromAddress->split.size() >= 2)) {
        const Clock::duration interval = serverInterval(config);
        const Clock::duration burst = interval * config.signOnFailureBurst;
        const Clock::time_point due = std::max(serverDue_, now);
        allowed = std::max(allowed, due - burst);
        waitsForChecks |= due + interval * checksInFlight_ - burst > now;
    }
    if (waitsForChecks && allowed <= now) allowed = now + kRecheck;
    return allowed;
}

void SignOnPacing::checking(const std::string& address, const std::string& name) {
    ++inFlight_[address];
    ++namesInFlight_[name];
    ++checksInFlight_;
}

void SignOnPacing::checked(const std::string& address, const std::string& name) {
    countDown(inFlight_, address);
    countDown(namesInFlight_, name);
    if (checksInFlight_ > 0) --checksInFlight_;
}

SignOnPacing::Failure SignOnPacing::failed(const ServerConfig& config, ConnectionPacing& connection,
                                           const std::string& address, const std::string& name,
                                           Clock::time_point now) {
    forgetOld(names_, now);
    forgetOld(addresses_, now);
    Record& forName = names_[name];
    if (now - forName.last > kForgetAfter) forName = {};
    Record& fromAddress = addresses_[address];
    if (now - fromAddress.last > kForgetAfter) fromAddress = {};
    ++forName.count;
    forName.last = now;
    if (forName.split.size() < kMaxAddressesPerName || forName.split.count(address)) {
        ++forName.split[address];
    }
    ++fromAddress.count;
    fromAddress.last = now;
    if (fromAddress.split.size() < kMaxNamesPerAddress || fromAddress.split.count(name)) {
        ++fromAddress.split[name];
    }
    ++connection.failures;
    serverDue_ = std::max(serverDue_, now) + serverInterval(config);
    const auto connectionWait = failureDelay(config, connection.failures);
    const auto addressWait = addressDelay(config, fromAddress.split.size());
    const auto nameWait = failureDelay(config, forName.count);
    connection.nextAt = now + connectionWait;
    fromAddress.nextAt = now + addressWait;
    forName.nextAt = now + nameWait;
    return {connection.failures, forName.count, fromAddress.count,
            std::max({connectionWait,
                      isTrustedRelay(config, address) ? connectionWait : addressWait, nameWait})};
}

void SignOnPacing::succeeded(const ServerConfig& config, ConnectionPacing& connection,
                             const std::string& address, const std::string& name) {
    connection = {};
    auto forName = names_.find(name);
    if (forName == names_.end()) return;
    auto share = forName->second.split.find(address);
    if (share == forName->second.split.end()) return;
    // What this address did for the name is forgiven; another address's
    // failures for it, and its own for other names, stay.
    const unsigned count = share->second;
    forName->second.split.erase(share);
    forName->second.count -= std::min(count, forName->second.count);
    if (forName->second.count == 0) {
        names_.erase(forName);
    } else {
        // The wait the failures left earn, from the last of them.
        forName->second.nextAt = forName->second.last + failureDelay(config, forName->second.count);
    }
    if (auto fromAddress = addresses_.find(address); fromAddress != addresses_.end()) {
        Record& record = fromAddress->second;
        record.count -= std::min(count, record.count);
        record.split.erase(name);
        if (record.count == 0) {
            addresses_.erase(fromAddress);
        } else {
            record.nextAt = record.last + addressDelay(config, record.split.size());
        }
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
