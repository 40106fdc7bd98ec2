// Failed sign-ons per client address within a sliding window: an address that
// failed too often waits until its oldest failure leaves the window.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tvbase::web {

class SignOnThrottle {
  public:
    SignOnThrottle(int maxFailures, std::chrono::seconds window)
        : maxFailures_(maxFailures), window_(window) {}

    // true with the seconds to wait when address has failed too often.
    bool throttled(const std::string& address, int* retryAfter);
    void recordFailure(const std::string& address);

  private:
    using Clock = std::chrono::steady_clock;
    const int maxFailures_;
    const std::chrono::seconds window_;
    std::mutex mutex_;
    std::map<std::string, std::vector<Clock::time_point>> failures_;
};

}  // namespace tvbase::web
