#include "sign_on_throttle.h"

#include <algorithm>

namespace tvbase::web {

bool SignOnThrottle::throttled(const std::string& address, int* retryAfter) {
    std::lock_guard lock(mutex_);
    auto it = failures_.find(address);
    if (it == failures_.end()) return false;
    const auto now = Clock::now();
    auto& times = it->second;
    times.erase(
        std::remove_if(times.begin(), times.end(), [&](auto t) { return now - t >= window_; }),
        times.end());
    if (times.empty()) {
        failures_.erase(it);
        return false;
    }
    if (static_cast<int>(times.size()) < maxFailures_) return false;
    const auto wait = window_ - (now - times.front());
    *retryAfter =
        std::max<int>(1, static_cast<int>(std::chrono::ceil<std::chrono::seconds>(wait).count()));
    return true;
}

void SignOnThrottle::recordFailure(const std::string& address) {
    std::lock_guard lock(mutex_);
    // Bounded: an address that keeps failing holds at most the limit's worth,
    // and the map at most 4096 addresses.
    auto& times = failures_[address];
    times.push_back(Clock::now());
    if (times.size() > static_cast<size_t>(maxFailures_)) times.erase(times.begin());
    if (failures_.size() > 4096) failures_.erase(failures_.begin());
}

}  // namespace tvbase::web
