#include "check.h"

#include <sys/socket.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ostream>
#include <sstream>

#include "client/records.h"
#include "client/session.h"
#include "tvbase_door.h"
#include "watchdog.h"

namespace tvbase::cli {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::array<const char*, 3> kStateWords{"stopped", "running", "waiting"};
constexpr int kPageSize = 32767;

// The number of a range's end: a decimal, with an optional sign and fraction.
bool parseNumber(const std::string& text, double* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    *value = std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size() && std::isfinite(*value) &&
           text.find_first_of("xXnNiIpP") == std::string::npos;
}

std::string secondsText(double seconds) {
    std::ostringstream s;
    s.precision(6);
    s << std::fixed << seconds;
    std::string text = s.str();
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    return text;
}

// Ends the whole check at its deadline by shutting the socket down, which
// makes the library's wait return at once.
class CheckDeadline : public client::StepWatch {
  public:
    explicit CheckDeadline(Clock::time_point deadline, bool bounded)
        : deadline_(deadline), bounded_(bounded), watchdog_([this] { passed(); }) {}
    void setSocket(tvbase_socket socket) { socket_ = socket; }
    bool expired() const { return expired_.load(); }
    void before(int16_t) override {
        if (!bounded_) return;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
        watchdog_.arm(std::max(left, std::chrono::milliseconds(0)));
    }
    bool after(bool succeeded) override {
        watchdog_.disarm();
        return succeeded && !expired_.load();
    }

  private:
    void passed() {
        expired_.store(true);
        ::shutdown(static_cast<int>(socket_.load()), SHUT_RDWR);
    }
    Clock::time_point deadline_;
    bool bounded_;
    std::atomic<bool> expired_{false};
    std::atomic<tvbase_socket> socket_{0};
    Watchdog watchdog_;  // last: its thread stops before the rest goes
};

// Labels and texts are the plug-in's own words; a server's texts never reach
// the line, so no quote or '|' of theirs can break it.
std::string perfdata(const char* label, double value, const Range* warning, const Range* critical,
                     std::optional<double> max) {
    std::ostringstream s;
    s << label << "=" << value << ";" << (warning ? warning->text : "") << ";"
      << (critical ? critical->text : "") << ";0;";
    if (max) s << *max;
    return s.str();
}

}  // namespace

std::optional<Range> parseRange(const std::string& given) {
    Range range;
    range.text = given;
    std::string text = given;
    if (!text.empty() && text.front() == '@') {
        range.inside = true;
        text.erase(0, 1);
    }
    if (text.empty()) return std::nullopt;
    const size_t colon = text.find(':');
    if (colon == std::string::npos) {
        if (!parseNumber(text, &range.end)) return std::nullopt;
        range.start = 0;
    } else {
        const std::string start = text.substr(0, colon), end = text.substr(colon + 1);
        if (start == "~") {
            range.startInfinite = true;
        } else if (!parseNumber(start, &range.start)) {
            return std::nullopt;
        }
        if (end.empty()) {
            range.endInfinite = true;
        } else if (!parseNumber(end, &range.end)) {
            return std::nullopt;
        }
    }
    if (!range.startInfinite && !range.endInfinite && range.start > range.end) return std::nullopt;
    return range;
}

bool rangeAlerts(const Range& range, double value) {
    const bool within =
        (range.startInfinite || value >= range.start) && (range.endInfinite || value <= range.end);
    return range.inside ? within : !within;
}

bool parseThreshold(const std::string& text, Threshold* threshold, std::string* error) {
    const size_t equals = text.find('=');
    const std::string word = text.substr(0, equals);
    int state = -1;
    for (size_t i = 0; i < kStateWords.size(); ++i)
        if (word == kStateWords[i]) state = static_cast<int>(i);
    if (equals == std::string::npos || state < 0) {
        *error =
            "'" + text + "': a threshold is STATE=RANGE, STATE one of stopped, running, waiting";
        return false;
    }
    auto range = parseRange(text.substr(equals + 1));
    if (!range) {
        *error = "'" + text + "': the range must be N, N:, ~:N, N:M or @N:M (N <= M)";
        return false;
    }
    threshold->state = state;
    threshold->range = *range;
    return true;
}

int checkUsageError(const std::string& message, std::ostream& out) {
    out << "TVBASE UNKNOWN - " << message << std::endl;
    return kCheckUnknown;
}

int runCheck(CheckOptions& options, std::ostream& out) {
    const Clock::time_point start = Clock::now();
    const bool bounded = options.timeoutSeconds > 0;
    const Clock::time_point deadline =
        start +
        std::chrono::milliseconds(static_cast<int64_t>(std::ceil(options.timeoutSeconds * 1000)));
    client::PasswordArea password;
    if (!password.take(options.password))
        return checkUsageError("the password is longer than a sign-on takes", out);

    CheckDeadline watch(deadline, bounded);
    client::Session session(&watch);
    std::string where = options.target.host;
    if (options.target.port) {
        where += ':';
        where += std::to_string(*options.target.port);
    }
    const auto elapsed = [&] {
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    const auto failed = [&](const client::Failure& failure) {
        const bool timedOut = failure.timedOut || watch.expired();
        const std::string time = " | time=" + secondsText(elapsed()) + "s;;;0";
        if (timedOut) {
            out << "TVBASE UNKNOWN - no answer from " << where << " within "
                << secondsText(options.timeoutSeconds) << " s (" << failure.step << ")" << time
                << std::endl;
            return kCheckUnknown;
        }
        out << "TVBASE CRITICAL - " << failure.step << " failed at " << where << ": result code "
            << failure.code << " (" << door::describeResultCode(failure.code) << ")" << time
            << std::endl;
        return kCheckCritical;
    };

    client::Limits limits;
    if (bounded) {
        limits.connectMs = std::max<int64_t>(
            1,
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    }
    if (!session.connect(options.target.host, options.target.port.value_or(0), options.user,
                         limits))
        return failed(session.failure());
    watch.setSocket(session.socket());
    std::vector<std::string> definitions;
    std::vector<HostInfoEntry> entries;
    const bool ok = session.signOn(client::SignOnCall::attest, "", password, 1) &&
                    session.hostDefinitions(kPageSize, &definitions) &&
                    session.hostInformation(nullptr, kPageSize, &entries) && session.logout();
    if (!ok) {
        const client::Failure failure = session.failure();
        session.abandon();
        return failed(failure);
    }
    session.close();
    const double seconds = elapsed();

    std::array<double, 3> counts{};
    for (const HostInfoEntry& entry : entries) {
        const int state = client::readHostRecord(entry, "").state;
        if (state >= 0 && state <= 2) counts[static_cast<size_t>(state)] += 1;
    }
    int status = kCheckOk;
    std::string why;
    const auto hold = [&](const std::vector<Threshold>& thresholds, int level, const char* name) {
        for (const Threshold& t : thresholds) {
            const double value = counts[static_cast<size_t>(t.state)];
            if (!rangeAlerts(t.range, value)) continue;
            if (level > status) status = level;
            std::ostringstream s;
            s << value << " " << kStateWords[static_cast<size_t>(t.state)] << " (" << name << " "
              << t.range.text << ")";
            why += (why.empty() ? "" : ", ") + s.str();
        }
    };
    hold(options.critical, kCheckCritical, "critical");
    hold(options.warning, kCheckWarning, "warning");

    const char* words[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};
    std::ostringstream line;
    line << "TVBASE " << words[status] << " - ";
    if (!why.empty()) line << why << "; ";
    line << entries.size() << " hosts: " << counts[0] << " stopped, " << counts[1] << " running, "
         << counts[2] << " waiting; " << definitions.size() << " host definitions |";
    for (size_t state = 0; state < kStateWords.size(); ++state) {
        const Range* warning = nullptr;
        const Range* critical = nullptr;
        for (const Threshold& t : options.warning)
            if (t.state == static_cast<int>(state)) warning = &t.range;
        for (const Threshold& t : options.critical)
            if (t.state == static_cast<int>(state)) critical = &t.range;
        line << " "
             << perfdata(kStateWords[state], counts[state], warning, critical,
                         static_cast<double>(entries.size()));
    }
    line << " host_definitions=" << definitions.size() << ";;;0; time=" << secondsText(seconds)
         << "s;;;0";
    out << line.str() << std::endl;
    return status;
}

}  // namespace tvbase::cli
