// A probe of one job server: connect, sign on with the module's credentials,
// read the environment, the host definitions and the host information, sign
// off and close, the whole of it within the module's time-out; the answer as
// metrics in the text exposition format.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "config.h"

namespace tvbase::exporter {

// The words for the three host state codes, as the console shows them.
const char* stateWord(int state);

struct ProbeResult {
    bool up = false;
    double seconds = 0;
    std::string failedStep;  // empty when up
    int32_t code = 0;
    std::string metrics;  // the whole exposition text
};

class Prober {
  public:
    Prober();
    ~Prober();
    Prober(const Prober&) = delete;
    Prober& operator=(const Prober&) = delete;

    // Probes host:port with module, within limit (the module's time-out, or
    // less when the scraper gives up sooner). Probes take turns, since the
    // library's list state and key phrase are the process's: the wait for a
    // turn counts against the probe's own limit.
    ProbeResult probe(const Module& module, const std::string& host, uint16_t port,
                      std::chrono::milliseconds limit);

  private:
    friend class ProbeDeadline;
    void watch();
    void arm(std::chrono::steady_clock::time_point deadline, uint64_t socket);
    void disarm();

    // The turn is a flag under a condition variable rather than a timed
    // mutex, whose timed lock ThreadSanitizer cannot follow.
    std::mutex turnMutex_;
    std::condition_variable turnFree_;
    bool turnTaken_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool armed_ = false;
    bool stopping_ = false;
    bool expired_ = false;
    uint64_t socket_ = 0;
    std::chrono::steady_clock::time_point deadline_;
    std::string processKeyPhrase_;
    bool processHasKeyPhrase_ = false;
    std::thread thread_;
};

}  // namespace tvbase::exporter
