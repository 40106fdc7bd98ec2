// `tvbase check`: the client as a monitoring plug-in. One status line
// ("TVBASE OK - text | perfdata") and the plug-in guidelines' exit codes:
// 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN. The counts of hosts per state are
// held to --warning and --critical ranges in the guidelines' syntax.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "target.h"

namespace tvbase::cli {

inline constexpr int kCheckOk = 0;
inline constexpr int kCheckWarning = 1;
inline constexpr int kCheckCritical = 2;
inline constexpr int kCheckUnknown = 3;

// A threshold range: "10" (0 to 10), "10:" (10 and up), "~:10" (up to 10),
// "10:20", and "@10:20" (alert inside rather than outside). Both ends are
// inclusive: a value alerts when it lies outside [start, end], or inside it
// with "@".
struct Range {
    double start = 0;
    double end = 0;
    bool startInfinite = false;  // "~"
    bool endInfinite = false;    // nothing after the colon
    bool inside = false;         // "@"
    std::string text;            // as given, for the perfdata
};
std::optional<Range> parseRange(const std::string& text);
bool rangeAlerts(const Range& range, double value);

// "STATE=RANGE" with STATE stopped, running or waiting.
struct Threshold {
    int state = 0;
    Range range;
};
// False with a message for a bad state word or range.
bool parseThreshold(const std::string& text, Threshold* threshold, std::string* error);

struct CheckOptions {
    Target target;
    std::string user;
    std::string password;        // wiped by runCheck
    double timeoutSeconds = 30;  // the whole check; 0: no limit
    std::vector<Threshold> warning;
    std::vector<Threshold> critical;
};

// Runs the check and prints its one line on out; returns the exit code.
int runCheck(CheckOptions& options, std::ostream& out);
// The UNKNOWN line for a check that cannot start (bad arguments).
int checkUsageError(const std::string& message, std::ostream& out);

}  // namespace tvbase::cli
