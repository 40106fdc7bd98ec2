// The exporter's log on standard error: one line per event, as text
// ("2027-01-03T08:00:00.123Z info probe target=... up=1") or as one JSON
// object a line ({"time", "level", "event", and the event's fields}).
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "log_line.h"

namespace tvbase::exporter {

enum class LogFormat { text, json };

using LogValue = log_line::Value;
using LogField = log_line::Field;

class Log {
  public:
    explicit Log(LogFormat format) : format_(format) {}
    void write(const char* level, const char* event, const std::vector<LogField>& fields = {});
    // The line write would print, without the time (tests).
    std::string line(const char* time, const char* level, const char* event,
                     const std::vector<LogField>& fields) const;

  private:
    LogFormat format_;
    std::mutex mutex_;
};

}  // namespace tvbase::exporter
