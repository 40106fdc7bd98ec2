// A deadline on a thread of its own: armed before a step, disarmed after it,
// and told when an armed step outlives its limit.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tvbase::cli {

class Watchdog {
  public:
    // expired runs on the watchdog's thread when an armed step outlives its
    // limit; it must end the step's wait (the client shuts its socket down).
    explicit Watchdog(std::function<void()> expired);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    void arm(std::chrono::milliseconds limit);
    void disarm();

  private:
    void run();

    std::function<void()> expired_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool armed_ = false;
    bool stopping_ = false;
    std::chrono::steady_clock::time_point deadline_;
    std::thread thread_;
};

}  // namespace tvbase::cli
