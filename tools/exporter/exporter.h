// The exporter's routes: /probe (a job server's metrics), /metrics (the
// exporter's own), / (a short page that names them). Everything but the
// sockets, so that tests can ask it directly.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "config.h"
#include "http_front.h"
#include "log.h"
#include "probe.h"

namespace tvbase::exporter {

class Exporter {
  public:
    Exporter(std::shared_ptr<const Config> config, Log& log);
    Response handle(const Request& request);
    // A new configuration, for probes that start after the call.
    void replaceConfig(std::shared_ptr<const Config> config);

  private:
    Response probe(const Request& request);
    Response ownMetrics();
    std::shared_ptr<const Config> config();

    std::mutex mutex_;  // guards config_ and the counters
    std::shared_ptr<const Config> config_;
    std::map<std::string, double> probes_;   // by module
    std::map<int32_t, double> probeErrors_;  // by result code
    std::map<std::string, double> refused_;  // by reason
    Log& log_;
    Prober prober_;
};

// The process's own figures as the Prometheus client libraries name them
// (process_cpu_seconds_total, process_resident_memory_bytes, ...), from /proc.
void writeProcessMetrics(class Exposition& out);

}  // namespace tvbase::exporter
