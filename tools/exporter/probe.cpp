#include "probe.h"

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <set>
#include <vector>

#include "client/records.h"
#include "client/session.h"
#include "exposition.h"
#include "tvbase_door.h"

namespace tvbase::exporter {
namespace {

constexpr const char* kKeyPhraseVariable = "TVBASE_WRAPPING_KEY_PHRASE";
// Data pages of this many records: the list itself is held once, in the
// library's cache and in the probe's copy; a page of the whole list would
// hold it a third time.
constexpr int kPageSize = 1024;
constexpr std::array<int, 3> kStates{0, 1, 2};

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

const char* stateWord(int state) {
    switch (state) {
        case 0:
            return "stopped";
        case 1:
            return "running";
        case 2:
            return "waiting";
        default:
            return "unknown";
    }
}

// Every exchange after the connect runs under the probe's one deadline: at
// the deadline the socket is shut down, which ends the library's wait at once.
class ProbeDeadline : public client::StepWatch {
  public:
    ProbeDeadline(Prober& prober, Clock::time_point deadline)
        : prober_(prober), deadline_(deadline) {}
    void setSocket(tvbase_socket socket) { socket_ = socket; }
    void before(int16_t) override { prober_.arm(deadline_, socket_); }
    bool after(bool succeeded) override {
        prober_.disarm();
        std::lock_guard lock(prober_.mutex_);
        return succeeded && !prober_.expired_;
    }

  private:
    Prober& prober_;
    Clock::time_point deadline_;
    tvbase_socket socket_ = 0;
};

Prober::Prober() {
    if (const char* phrase = std::getenv(kKeyPhraseVariable); phrase != nullptr) {
        processKeyPhrase_ = phrase;
        processHasKeyPhrase_ = true;
    }
    thread_ = std::thread([this] { watch(); });
}

Prober::~Prober() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
    door::wipe(processKeyPhrase_.data(), processKeyPhrase_.size());
}

void Prober::arm(Clock::time_point deadline, uint64_t socket) {
    {
        std::lock_guard lock(mutex_);
        armed_ = true;
        deadline_ = deadline;
        socket_ = socket;
    }
    changed_.notify_all();
}

void Prober::disarm() {
    std::lock_guard lock(mutex_);
    armed_ = false;
}

void Prober::watch() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (!armed_) {
            changed_.wait(lock);
            continue;
        }
        if (changed_.wait_until(lock, deadline_) == std::cv_status::timeout && armed_ &&
            Clock::now() >= deadline_) {
            armed_ = false;
            expired_ = true;
            ::shutdown(static_cast<int>(socket_), SHUT_RDWR);
        }
    }
}

ProbeResult Prober::probe(const Module& module, const std::string& host, uint16_t port,
                          std::chrono::milliseconds limit) {
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + limit;
    ProbeResult result;
    Exposition out;
    const auto finish = [&](bool up) {
        result.up = up;
        result.seconds = secondsSince(start);
        Exposition head;
        head.family("tvbase_up", "gauge",
                    "Whether the job server answered every step of the probe (1) or not (0).");
        head.sample("tvbase_up", up ? 1 : 0);
        head.family("tvbase_probe_duration_seconds", "gauge",
                    "How long the probe took, from its start to its close.");
        head.sample("tvbase_probe_duration_seconds", result.seconds);
        if (!up) {
            head.family("tvbase_probe_error", "gauge",
                        "The step of a failed probe and its result code (1 while it fails).");
            head.sample("tvbase_probe_error",
                        {{"step", result.failedStep}, {"code", std::to_string(result.code)}}, 1);
            result.metrics = head.take();
        } else {
            result.metrics = head.take();
            result.metrics += out.text();
        }
        return result;
    };
    const auto failed = [&](const client::Failure& failure) {
        result.failedStep = failure.step;
        result.code = failure.timedOut ? door::kTimedOut : failure.code;
        return finish(false);
    };

    {
        std::unique_lock lock(turnMutex_);
        if (!turnFree_.wait_until(lock, deadline, [&] { return !turnTaken_; }))
            return failed({"wait for the previous probe", door::kTimedOut, true});
        turnTaken_ = true;
    }
    // Given back on every way out of the probe.
    struct Turn {
        Prober& prober;
        ~Turn() {
            {
                std::lock_guard lock(prober.turnMutex_);
                prober.turnTaken_ = false;
            }
            prober.turnFree_.notify_one();
        }
    } turn{*this};
    {
        std::lock_guard lock(mutex_);
        expired_ = false;
    }
    // The library reads the key phrase from the process's environment at each
    // sign-on; probes take turns, so each sees its own module's.
    if (!module.keyPhrase.empty()) {
        ::setenv(kKeyPhraseVariable, module.keyPhrase.c_str(), 1);
    } else if (processHasKeyPhrase_) {
        ::setenv(kKeyPhraseVariable, processKeyPhrase_.c_str(), 1);
    } else {
        ::unsetenv(kKeyPhraseVariable);
    }

    ProbeDeadline watch(*this, deadline);
    client::Session session(&watch);
    const auto remainingMs = [&] {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return std::max<int64_t>(1, left);
    };
    client::Limits limits;
    limits.connectMs = remainingMs();
    limits.eachWaitMs = remainingMs();
    if (!session.connect(host, port, module.user, limits)) return failed(session.failure());
    watch.setSocket(session.socket());

    client::PasswordArea password;
    std::string copy = module.password;
    password.take(copy);
    EnvironmentRecord environment{};
    std::vector<std::string> definitions;
    std::vector<HostInfoEntry> entries;
    const bool ok = session.signOn(client::SignOnCall::attest, "", password, 1) &&
                    session.environment(&environment) &&
                    session.hostDefinitions(kPageSize, &definitions) &&
                    session.hostInformation(nullptr, kPageSize, &entries) && session.logout();
    if (!ok) {
        const client::Failure failure = session.failure();
        session.abandon();
        bool expired;
        {
            std::lock_guard lock(mutex_);
            expired = expired_;
        }
        return failed({failure.step, expired ? door::kTimedOut : failure.code, expired});
    }
    if (!session.close()) return failed(session.failure());

    out.family("tvbase_protocol_level", "gauge",
               "The protocol level the job server signed the probe on with.");
    out.sample("tvbase_protocol_level", session.level());
    out.family("tvbase_host_definitions", "gauge", "How many host definitions the server lists.");
    out.sample("tvbase_host_definitions", static_cast<double>(definitions.size()));

    std::array<size_t, 3> counts{};
    for (const HostInfoEntry& entry : entries) {
        const int state = client::readHostRecord(entry, "").state;
        if (state >= 0 && state <= 2) ++counts[static_cast<size_t>(state)];
    }
    out.family("tvbase_hosts", "gauge", "How many host information records are in each state.");
    for (int state : kStates)
        out.sample("tvbase_hosts", {{"state", stateWord(state)}},
                   static_cast<double>(counts[static_cast<size_t>(state)]));
    out.family("tvbase_host_state", "gauge",
               "Each host's state: 1 for the state it is in, 0 for the others.");
    // Two records of one name would make two series of one identity, which a
    // scraper refuses whole: the first record of a name stands for it.
    std::set<std::string> seen;
    for (const HostInfoEntry& entry : entries) {
        const client::HostRecord record = client::readHostRecord(entry, "");
        if (!seen.insert(record.name).second) continue;
        for (int state : kStates)
            out.sample("tvbase_host_state", {{"host", record.name}, {"state", stateWord(state)}},
                       record.state == state ? 1 : 0);
    }
    return finish(true);
}

}  // namespace tvbase::exporter
