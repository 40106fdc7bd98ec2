#include "reference_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <random>
#include <thread>
#include <unordered_map>
#include <vector>

#include "admission.h"
#include "codec.h"
#include "handlers.h"
#include "log_text.h"
#include "signon_pacing.h"
#include "worker_pool.h"

namespace tvbase::server {

const char* logLevelName(LogLevel level) {
    return level == LogLevel::warning ? "warning" : "info";
}

namespace {
std::string utcTimestamp();
}  // namespace

std::string timestampedLine(LogLevel level, const std::string& text) {
    return utcTimestamp() + " " + logLevelName(level) + " " + text;
}

namespace {

using std::chrono::milliseconds;

// Under pressure, a connection that has sent nothing gives way after this
// long, or the pressure grace when that is shorter: a client sends its first
// request as soon as it is connected.
constexpr auto kSilentGrace = std::chrono::milliseconds(250);

// The input a connection may hold: one whole request.
constexpr size_t kMaxInput = kHeadSize + kMaxBody;

// The address without the port: what the per-address limit counts by.
std::string addressKey(const sockaddr_storage& address) {
    // Zero-filled, so a failed conversion yields an empty string rather than stray bytes.
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text,
                  sizeof text);
    } else {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text,
                  sizeof text);
    }
    return text;
}

std::string peerText(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET6) {
        return "[" + addressKey(address) + "]:" +
               std::to_string(ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port));
    }
    return addressKey(address) + ":" +
           std::to_string(ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port));
}

// Used for the listener: acceptAll calls accept until it fails, and on a blocking socket the last
// call would stop the whole loop until another client arrived.
void setNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

std::string utcTimestamp() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // The part of the current second: 1234567 ms after the epoch gives 567 here and 1234 whole
    // seconds above, printed as 1970-01-01T00:20:34.567Z.
    const auto millis =
        std::chrono::duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm parts{};
    // The reentrant form, because lines may be stamped by the loop thread and by a caller of
    // timestampedLine at the same time.
    gmtime_r(&seconds, &parts);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                  static_cast<int>(millis));
    return text;
}

// The connection's socket for an integrated sign-on completion, which runs on a
// thread of its own with blocking semantics. Bytes the loop had already read
// come first. Every wait is bounded and cut short by the server's stop signal.
class SocketStream final : public ConnectionStream {
  public:
    // Nothing waits past deadline, however long the completion asks for.
    SocketStream(int fd, int stopFd, milliseconds idle, Clock::time_point deadline, Bytes prefix)
        : fd_(fd), stopFd_(stopFd), idle_(idle), deadline_(deadline), prefix_(std::move(prefix)) {}

    // Takes what the prefix can give, then reads the socket for the remainder. With 10 bytes in
    // the prefix and a count of 16, 10 are copied and 6 received. On false, bytes already taken
    // are gone from the stream, so the caller cannot retry the same read.
    bool readExact(uint8_t* buffer, size_t count, milliseconds limit) override {
        const size_t fromPrefix = std::min(count, prefix_.size());
        std::memcpy(buffer, prefix_.data(), fromPrefix);
        prefix_.erase(prefix_.begin(), prefix_.begin() + static_cast<ptrdiff_t>(fromPrefix));
        size_t received = fromPrefix;
        // Whichever comes first ends the read: the limit of this call or the deadline of the whole
        // job. The clock is consulted only when the socket has nothing to give, so bytes already
        // received by the kernel are taken without a wait.
        const Clock::time_point deadline = std::min(Clock::now() + limit, deadline_);
        while (received < count) {
            const ssize_t n = ::recv(fd_, buffer + received, count - received, 0);
            if (n > 0) {
                received += static_cast<size_t>(n);
                continue;
            }
            if (n == 0) return false;
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
            if (!wait(POLLIN, deadline)) return false;
        }
        return true;
    }

    // Progress resets the deadline: a slow but steady reader is served.
    bool writeAll(const uint8_t* data, size_t count) override {
        Clock::time_point deadline = Clock::now() + idle_;
        size_t sent = 0;
        while (sent < count) {
            const ssize_t n = ::send(fd_, data + sent, count - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<size_t>(n);
                // Each accepted piece grants a fresh idle period, but wait still cuts that off at
                // the deadline of the whole job.
                deadline = Clock::now() + idle_;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!wait(POLLOUT, deadline)) return false;
                continue;
            }
            return false;
        }
        return true;
    }

    // Hands back the prefix bytes the completion did not consume; they start the next ordinary
    // request. Call it last, since it moves them out of the stream.
    Bytes takeRest() { return std::move(prefix_); }

  private:
    // Waits until the socket is ready, true, or until time, the stop signal or a poll error ends
    // it, false. An error or hang-up on the socket also counts as ready: the recv or send that
    // follows reports what happened.
    bool wait(short events, Clock::time_point deadline) {
        deadline = std::min(deadline, deadline_);
        for (;;) {
            const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
            // The cast drops fractions of a millisecond, so a wait with less than one left counts
            // as over.
            if (left.count() <= 0) return false;
            pollfd fds[2] = {{fd_, events, 0}, {stopFd_, POLLIN, 0}};
            const int ready =
                ::poll(fds, 2, static_cast<int>(std::min<int64_t>(left.count(), 1000)));
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) return false;
            // Looked at before the socket, so that a stop wins even while the peer keeps sending.
            // The byte in the stop pipe is never read, which keeps it visible to every waiting
            // thread and to the loop.
            if (fds[1].revents != 0) return false;
            if (fds[0].revents != 0) return true;
        }
    }

    int fd_;
    int stopFd_;
    milliseconds idle_;
    Clock::time_point deadline_;
    Bytes prefix_;
};

// Where a connection stands. Output still going out and a list answer still
// being made are facts of their own (writing()); the phase says what happens
// once the output is out.
enum class Phase {
    reading,   // reads and answers requests one at a time
    held,      // the request at the front waits until heldUntil (sign-on pacing or a fault delay)
    away,      // an integrated sign-on completion has the socket; the loop does not watch it
    checking,  // its password is being checked beside the loop, which does not watch it meanwhile
    closing,   // closes, for closeReason, once the last answer is out
};

struct Connection {
    int fd = -1;
    uint64_t id = 0;  // tells a check's result this connection from a later one on the same fd
    std::string peer;
    std::string address;
    // The rules the connection opened with: users and passwords, levels,
    // limits, faults. What its queries answer comes from the latest reload.
    std::shared_ptr<const ServerConfig> config;
    Session session;
    Phase phase = Phase::reading;
    Clock::time_point heldUntil{};  // in the held phase
    std::string closeReason;        // in the closing phase
    Bytes input;                    // read and not yet answered: at most one request
    Bytes output;
    size_t outputSent = 0;
    std::optional<ListAnswer> list;                     // a list answer still being made
    std::string listCommand;                            // for the log, when a list answer is cut
    std::optional<IntegratedSignOnRequest> integrated;  // hand over once the answer is out
    // The configuration that list is made from, kept whole until its last
    // response: a reload meanwhile neither tears the list nor moves its end.
    std::shared_ptr<const ServerConfig> listSource;
    Clock::time_point opened, lastAnswer, lastProgress;
    ConnectionPacing pacing;
    unsigned requests = 0;
    unsigned handled = 0;  // requests answered in full, not refused as malformed
    bool peerClosed = false;
    bool faultDelayServed = false;  // the configured delay before the front request has passed
    uint64_t heldSince = 0;  // when a held sign-on first waited, in the order of holds (0: not)
    uint32_t events = 0;     // what epoll watches for now
    bool relay = false;      // from a trusted relay
    std::optional<Classified> checking;  // the sign-on being checked, in the checking phase

    // A list counts even when the output buffer is empty, because its next response may still have
    // to be made.
    bool writing() const { return outputSent < output.size() || list.has_value(); }
    // Only marks the connection. pump closes it after flush has sent everything, so the peer still
    // gets the answer that explains the close.
    void closeAfterAnswer(std::string why) {
        phase = Phase::closing;
        closeReason = std::move(why);
    }
};

// When the connection must have moved on, by its phase.
Clock::time_point deadlineOf(const Connection& c) {
    const ServerConfig& cfg = *c.config;
    if (c.phase == Phase::held) return c.heldUntil;
    if (c.writing()) return c.lastProgress + std::chrono::seconds(cfg.idleTimeoutSeconds);
    if (c.requests == 0) return c.opened + std::chrono::seconds(cfg.firstRequestTimeoutSeconds);
    const Clock::time_point idle = c.lastAnswer + std::chrono::seconds(cfg.idleTimeoutSeconds);
    if (c.session.signedOn) return idle;
    return std::min(idle, c.opened + std::chrono::seconds(cfg.signOnGraceSeconds));
}

// Not signed on in time: past the sign-on grace, though it kept asking.
bool pastGrace(const Connection& c, Clock::time_point now) {
    return !c.session.signedOn && c.requests != 0 &&
           now >= c.opened + std::chrono::seconds(c.config->signOnGraceSeconds);
}

bool wantsInput(const Connection& c) {
    // Nothing is read while an answer is going out, so a client that sends many requests without
    // reading answers fills its own socket buffers, not this server's memory. After the peer has
    // closed, interest must also end, or epoll would report the end of input on every turn.
    return c.phase == Phase::reading && !c.peerClosed && !c.writing() && !c.integrated &&
           c.input.size() < kMaxInput;
}

// The audit line: the user of the session, and the name the head gave when
// that is another.
std::vector<log_line::Field> requestFields(const Connection& c, const Classified& item,
                                           uint16_t status, const std::string& note,
                                           const Session& session) {
    std::vector<log_line::Field> fields{{"peer", c.peer}};
    if (session.signedOn) fields.emplace_back("user", session.user);
    const std::optional<std::string>& named = item.head.userName;
    if ((!session.signedOn || named != session.user) && named) fields.emplace_back("named", *named);
    fields.emplace_back("command", commandName(item));
    fields.emplace_back("layout", std::string(layoutName(item.head.layout)));
    fields.emplace_back("status", static_cast<double>(status));
    if (!note.empty()) fields.emplace_back("note", note);
    return fields;
}

// The audit line: the user of the session, and the name the head gave when
// that is another.
std::string requestLine(const Connection& c, const Classified& item, uint16_t status,
                        const std::string& note, const Session& session) {
    std::string line =
        "peer=" + c.peer + " user=" + (session.signedOn ? quoted(session.user) : std::string("-"));
    const std::optional<std::string>& named = item.head.userName;
    // Before a sign-on, a head naming bob logs user=- named="bob". With ann signed on and named in
    // the head, the second field is left out; a head without a readable name gives named=?, since
    // an empty optional differs from every string.
    if (!session.signedOn || named != session.user) {
        line += " named=" + (named ? quoted(*named) : std::string("?"));
    }
    line += " command=" + commandName(item) + " layout=" + layoutName(item.head.layout) +
            " status=" + std::to_string(status);
    if (!note.empty()) line += " note=" + quoted(note);
    return line;
}

// What a tester asked for in place of the proper answer: a refusal, a
// malformed answer, a close after so many answers. The close reason when the
// connection is to close once the answer is out.
std::optional<std::string> applyFaults(const ServerConfig& config, const Classified& item,
                                       unsigned requestsBefore, Reply& reply) {
    const FaultConfig& faults = config.faults;
    // The command pointer is followed without a test, so call this only for a request that
    // classify accepted; answerNext has dealt with refusals before it gets here.
    const Layout layout = item.command->fixedLayout.value_or(item.head.layout);
    std::optional<std::string> close;
    if (auto it = faults.statusOverrides.find(item.head.commandCode);
        it != faults.statusOverrides.end()) {
        // Replaces the whole reply, including a list or an integrated sign-on in it. What
        // handleRequest did to the session stays done. A status override also takes precedence
        // over a malformed answer for the same command.
        reply = refusal(layout, it->second, config.protocolLevel,
                        "fault: status " + std::to_string(it->second));
    } else if (faults.malformed != FaultConfig::Malformed::none &&
               item.head.commandCode == faults.malformedCommand) {
        reply = faultyAnswer(config, faults.malformed, layout);
        if (faults.malformed == FaultConfig::Malformed::cutHead) close = "fault: a cut head";
    }
    // With a setting of 3, the third request arrives with requestsBefore 2, and 2 + 1 reaches the
    // limit. The comparison is not for equality because refused requests raise the count without
    // passing through here, so the exact value can be skipped.
    if (faults.closeAfterAnswers != 0 && requestsBefore + 1 >= faults.closeAfterAnswers) {
        close = "fault: closing after " + std::to_string(faults.closeAfterAnswers) + " answers";
    }
    return close;
}

// What a worker sends back to the loop: the descriptor finds the connection again, an empty user
// means the sign-on failed, and rest holds bytes read earlier that the completion left alone.
struct CompletionResult {
    int fd;
    std::optional<std::string> user;
    Bytes rest;
};

// The outcome of a password check made beside the loop.
struct CheckResult {
    int fd;
    uint64_t id;
    std::string address, peer, name;
    std::shared_ptr<const ServerConfig> config;
    Reply reply;
    Session session;
};

// Password checks are CPU work: one thread for each processor the server may
// run on, less the one the loop needs, and at least one.
unsigned checkThreads(const ServerConfig& config) {
    if (config.signOnCheckThreads != 0) return config.signOnCheckThreads;
    cpu_set_t set;
    CPU_ZERO(&set);
    const int cores = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    return unsigned(std::max(1, cores - 1));
}

// Integrated sign-on completions, carried out by at most a fixed number of
// threads, made as they are needed; the rest wait their turn in arrival
// order. A job whose deadline passes while it waits fails without running.
class CompletionPool {
  public:
    struct Job {
        int fd;
        IntegratedSignOnRequest request;
        Bytes prefix;
        milliseconds idle;
        Clock::time_point deadline;
    };
    using Done = std::function<void(CompletionResult)>;

    // Takes no lock, so it must run while the pool has no threads: before the first submit, or
    // after stop. Clearing the stopping flag is what lets a stopped server start again.
    void configure(std::shared_ptr<IntegratedSignOnCompletion> completion, int stopFd, Done done,
                   unsigned size) {
        completion_ = std::move(completion);
        stopFd_ = stopFd;
        done_ = std::move(done);
        size_ = size;
        stopping_ = false;
    }

    // False when no thread is there to take the job and none can be made.
    bool submit(Job job) {
        std::lock_guard<std::mutex> lock(mutex_);
        // A waiting thread is already spoken for by each queued job. With one idle thread and one
        // job queued, 1 <= 1 holds and a second thread is made; with two idle and one queued, the
        // spare one takes the new job.
        if (idle_ <= jobs_.size() && threads_.size() < size_) {
            try {
                threads_.emplace_back([this] { work(); });
                // Counted here rather than by the thread itself, so that the next submit sees it
                // even if the thread has not yet run.
                ++idle_;
            } catch (const std::system_error&) {
                // With at least one thread alive the job can still queue and wait its turn, so
                // only an empty pool makes this a failure.
                if (threads_.empty()) return false;
            }
        }
        jobs_.push_back(std::move(job));
        ready_.notify_one();
        return true;
    }

    // Call once the stop signal is out: running completions see it and return.
    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
            // Jobs still waiting are dropped without a result. Their connections remain in the
            // loop's table, where endEverything closes them.
            jobs_.clear();
        }
        ready_.notify_all();
        // Joined without the mutex held: each worker needs it to wake up, see the flag and return.
        for (std::thread& thread : threads_) thread.join();
        threads_.clear();
        idle_ = 0;
    }

  private:
    void work() {
        for (;;) {
            std::unique_lock<std::mutex> lock(mutex_);
            ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (stopping_) return;
            Job job = std::move(jobs_.front());
            jobs_.pop_front();
            --idle_;
            // Released for the length of the completion, which may block for a long time;
            // otherwise the loop thread would be stuck in submit.
            lock.unlock();
            SocketStream stream(job.fd, stopFd_, job.idle, job.deadline, std::move(job.prefix));
            std::optional<std::string> user;
            if (Clock::now() < job.deadline) {
                try {
                    user = completion_->complete(stream, job.request);
                } catch (const std::exception&) {
                    // An exception counts as a failed sign-on. Let out of the thread function it
                    // would end the process.
                    user.reset();
                }
            }
            // Reported on failure and on a missed deadline too, because the loop watches neither
            // the socket nor a deadline for this connection until the result arrives.
            done_({job.fd, std::move(user), stream.takeRest()});
            lock.lock();
            ++idle_;
        }
    }

    std::shared_ptr<IntegratedSignOnCompletion> completion_;
    int stopFd_ = -1;
    Done done_;
    size_t size_ = 1;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Job> jobs_;
    std::vector<std::thread> threads_;
    size_t idle_ = 0;
    bool stopping_ = false;
};

}  // namespace

struct ReferenceServer::Impl {
    LeveledSink sink;
    log_line::Format logFormat = log_line::Format::text;
    std::mutex logMutex;
    std::shared_ptr<IntegratedSignOnCompletion> completion;
    std::mutex configMutex;
    std::shared_ptr<const ServerConfig> config;
    int listenFd = -1;
    int epollFd = -1;
    // One byte here ends the loop and cuts short the waits of running completions. Nobody reads
    // it; the pipe is thrown away in stop and made anew in start.
    int stopPipe[2] = {-1, -1};
    // Workers write here after adding a result, to wake the loop out of epoll_wait.
    int wakePipe[2] = {-1, -1};
    uint16_t boundPort = 0;
    std::string boundEndpoint;
    std::thread loop;
    bool running = false;

    // Loop thread only.
    std::unordered_map<int, std::unique_ptr<Connection>> connections;
    // Connections finished during this loop turn, kept alive until it ends:
    // whoever finished one may still hold a reference to it.
    std::vector<std::unique_ptr<Connection>> pendingErase;
    std::unordered_map<std::string, unsigned> perAddress;
    SignOnPacing pacing;
    uint64_t holdCount = 0;
    uint64_t lastId = 0;
    unsigned unauthenticated = 0;  // connections open and not signed on
    std::unordered_map<std::string, unsigned> unauthenticatedFrom;  // the same, by address
    SourcePenalties penalties;
    RecentSignOns recentSignOns;
    std::optional<Clock::time_point> acceptPausedUntil;
    unsigned acceptPauses = 0;
    std::minstd_rand random{std::random_device{}()};
    bool endingAll = false;
    RefusalLog refusals;

    CompletionPool completions;
    WorkerPool checks;
    std::mutex resultsMutex;
    std::vector<CompletionResult> results;
    std::vector<CheckResult> checkResults;

    // The text line goes to a sink as it is; on standard error it is written
    // in the chosen format, where a line with no fields of its own carries
    // its text as the message.
    void log(LogLevel level, const char* event, const std::string& line,
             std::vector<log_line::Field> fields) {
        std::lock_guard<std::mutex> lock(logMutex);
        if (sink) {
            sink(level, line);
            return;
        }
        if (logFormat == log_line::Format::json) {
            if (fields.empty()) fields.emplace_back("message", line);
            const std::string json = log_line::json(
                log_line::now(), level == LogLevel::warning ? "warn" : "info", event, fields);
            std::fprintf(stderr, "%s\n", json.c_str());
        } else {
            std::fprintf(stderr, "%s\n", timestampedLine(level, line).c_str());
        }
        std::fflush(stderr);
    }
    std::string openDescriptors(const std::string& address, uint16_t port);
    std::string startWorkers(const ServerConfig& config);

    void info(const char* event, const std::string& line, std::vector<log_line::Field> fields = {}) {
        log(LogLevel::info, event, line, std::move(fields));
    }
    void warn(const char* event, const std::string& line, std::vector<log_line::Field> fields = {}) {
        log(LogLevel::warning, event, line, std::move(fields));
    }
    void logRequest(const Connection& c, const Classified& item, uint16_t status,
                    const std::string& note, const Session& session) {
        info("request", requestLine(c, item, status, note, session),
             requestFields(c, item, status, note, session));
    }
    void warnIf(const char* event, const std::optional<std::string>& line) {
        if (line) warn(event, *line);
    }

    std::shared_ptr<const ServerConfig> currentConfig() {
        // Copies the pointer under the lock; the caller then reads the configuration without it,
        // as a reload swaps the pointer and never changes the object.
        std::lock_guard<std::mutex> lock(configMutex);
        return config;
    }

    void closeDescriptors() {
        for (int* fd :
             {&listenFd, &epollFd, &stopPipe[0], &stopPipe[1], &wakePipe[0], &wakePipe[1]}) {
            if (*fd >= 0) ::close(*fd);
            *fd = -1;
        }
    }

    // ---- the loop ----------------------------------------------------------

    void run() {
        std::vector<epoll_event> ready(256);
        bool stopping = false;
        while (!stopping) {
            const int timeout = sweep();
            const int n =
                ::epoll_wait(epollFd, ready.data(), static_cast<int>(ready.size()), timeout);
            if (n < 0 && errno != EINTR) break;
            for (int i = 0; i < n; ++i) {
                const int fd = ready[i].data.fd;
                if (fd == stopPipe[0]) {
                    stopping = true;
                } else if (fd == listenFd) {
                    acceptAll();
                } else if (fd == wakePipe[0]) {
                    takeCompletionResults();
                    takeCheckResults();
                } else if (auto it = connections.find(fd); it != connections.end()) {
                    serviceConnection(*it->second, ready[i].events);
                }
            }
            pendingErase.clear();
        }
        endEverything();
    }

    // Completions see the stop signal and return; then every connection ends.
    void endEverything() {
        endingAll = true;
        completions.stop();
        checks.stop();
        {
            std::lock_guard<std::mutex> lock(resultsMutex);
            results.clear();
            checkResults.clear();
        }
        while (!connections.empty()) {
            Connection& c = *connections.begin()->second;
            c.phase = Phase::reading;
            finishConnection(c, "server stopping");
        }
        pendingErase.clear();
        endingAll = false;
        warnIf("connections refused", refusals.summary(true));
    }

    // ---- accepting ---------------------------------------------------------

    void acceptAll() {
        // At most 64 per turn, so that a flood of new connections cannot starve the open ones. The
        // listener is level-triggered, so whatever remains in the backlog is reported again on the
        // next turn.
        for (int i = 0; i < 64; ++i) {
            sockaddr_storage peer{};
            socklen_t length = sizeof peer;
            const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &length,
                                     SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                if (errno == EMFILE || errno == ENFILE) pauseAccepting(errno);
                return;
            }
            admit(fd, peer);
        }
    }

    // Out of descriptors, accept would fail again at once and the loop would
    // spin: the listener is left alone for a while, and new connections wait
    // in the backlog. One line per pause.
    void pauseAccepting(int error) {
        const std::shared_ptr<const ServerConfig> cfg = currentConfig();
        ::epoll_ctl(epollFd, EPOLL_CTL_DEL, listenFd, nullptr);
        acceptPausedUntil = Clock::now() + milliseconds(cfg->acceptPauseMilliseconds);
        ++acceptPauses;
        warn("accepting paused",
             std::string("out of file descriptors (") + std::strerror(error) + ") with " +
                 std::to_string(connections.size()) + " connections open: accepting paused for " +
                 std::to_string(cfg->acceptPauseMilliseconds) + " ms (pause " +
                 std::to_string(acceptPauses) + "); new connections wait in the backlog",
             {{"reason", std::string(std::strerror(error))},
              {"connections", static_cast<double>(connections.size())},
              {"pause_ms", static_cast<double>(cfg->acceptPauseMilliseconds)},
              {"pauses", static_cast<double>(acceptPauses)}});
    }

    void resumeAccepting() {
        acceptPausedUntil.reset();
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = listenFd;
        ::epoll_ctl(epollFd, EPOLL_CTL_ADD, listenFd, &event);
    }

    void admit(int fd, const sockaddr_storage& peer) {
        const std::shared_ptr<const ServerConfig> cfg = currentConfig();
        const std::string address = addressKey(peer);
        const std::optional<RefusalLog::Why> refused = refusalOf(*cfg, address);
        if (refused) {
            ::close(fd);
            warnIf("connection refused", refusals.refused(*refused, peerText(peer), *cfg));
            return;
        }
        // Responses go out one at a time; no waiting for the peer's
        // acknowledgement between them.
        const int noDelay = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        if (::epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &event) != 0) {
            ::close(fd);
            return;
        }
        ++perAddress[address];
        countUnauthenticated(address, +1);
        auto connection = std::make_unique<Connection>();
        connection->fd = fd;
        connection->id = ++lastId;
        connection->peer = peerText(peer);
        connection->address = address;
        connection->relay = isTrustedRelay(*cfg, address);
        connection->config = cfg;
        connection->opened = connection->lastAnswer = connection->lastProgress = Clock::now();
        connection->events = EPOLLIN;
        info("connection opened", "peer=" + connection->peer + " opened",
             {{"peer", connection->peer}});
        connections.emplace(fd, std::move(connection));
    }

    // Why a new connection from address is refused, if it is. Where a
    // connection not yet signed on may give way to it, that one is closed
    // instead. Relays and addresses that signed on correctly of late are
    // spared the penalty and the early drop; relays also the per-address limit.
    std::optional<RefusalLog::Why> refusalOf(const ServerConfig& cfg, const std::string& address) {
        const Clock::time_point now = Clock::now();
        const bool relay = isTrustedRelay(cfg, address);
        const bool trusted = relay || recentSignOns.recent(address, now);
        // A penalized address keeps room for one connection not yet signed
        // on, which a quiet one there gives up to the next: a real user there
        // can still sign on, which lifts the penalty.
        if (!trusted && penalties.refuses(address, now)) {
            const unsigned waiting = unauthenticatedFromAddress(address);
            if (waiting > 1 || (waiting == 1 && !giveWay(cfg, address, true, now))) {
                return RefusalLog::Why::penalized;
            }
        }
        if (connections.size() >= cfg.maxConnections && !giveWay(cfg, address, false, now)) {
            return RefusalLog::Why::atCapacity;
        }
        if (!relay && countFrom(address) >= cfg.maxConnectionsPerAddress &&
            !giveWay(cfg, address, true, now)) {
            return RefusalLog::Why::perAddress;
        }
        if (!trusted && dropsUnauthenticated(unauthenticated, cfg, unsigned(random() % 100)) &&
            !giveWay(cfg, address, false, now)) {
            return RefusalLog::Why::unauthenticated;
        }
        return std::nullopt;
    }

    unsigned countFrom(const std::string& address) const {
        const auto it = perAddress.find(address);
        return it == perAddress.end() ? 0 : it->second;
    }

    // Under pressure, a connection not yet signed on that has waited the
    // pressure grace since its last answer, with nothing asked and nothing
    // owed, gives way to a new one from newcomer: one from the same address
    // when sameAddress, else one from an address with more connections not
    // signed on than newcomer's (so a crowd's own reconnections make no room
    // for it), the most such first, sparing addresses that signed on of late;
    // of those the one quiet longest. False when none may go.
    bool giveWay(const ServerConfig& cfg, const std::string& newcomer, bool sameAddress,
                 Clock::time_point now) {
        const unsigned newcomerCount = unauthenticatedFromAddress(newcomer);
        const auto grace = std::chrono::seconds(cfg.signOnGracePressureSeconds);
        Connection* chosen = nullptr;
        unsigned chosenCount = 0;
        for (auto& [fd, entry] : connections) {
            Connection& c = *entry;
            // One that has sent nothing since it was accepted is no client about to ask.
            const auto quiet = c.requests == 0 ? std::min<Clock::duration>(grace, kSilentGrace)
                                               : Clock::duration(grace);
            if (c.session.signedOn || c.phase != Phase::reading || c.writing() ||
                !c.input.empty() || c.integrated || c.relay || now - c.lastAnswer < quiet) {
                continue;
            }
            const unsigned count = unauthenticatedFromAddress(c.address);
            if (sameAddress ? c.address != newcomer
                            : count <= newcomerCount || recentSignOns.recent(c.address, now)) {
                continue;
            }
            if (chosen == nullptr || count > chosenCount ||
                (count == chosenCount && c.lastAnswer < chosen->lastAnswer)) {
                chosen = &c;
                chosenCount = count;
            }
        }
        if (chosen == nullptr) return false;
        finishConnection(*chosen,
                         "gave way to a new connection: not signed on, quiet for " +
                             std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                                now - chosen->lastAnswer)
                                                .count()) +
                             " s while connections are short");
        return true;
    }

    // ---- deadlines ---------------------------------------------------------

    // Deadlines of every connection; the milliseconds to the next one (for
    // epoll_wait), at most a second.
    int sweep() {
        const Clock::time_point now = Clock::now();
        Clock::time_point next = now + std::chrono::seconds(1);
        std::vector<int> due;
        if (acceptPausedUntil) {
            if (*acceptPausedUntil <= now) {
                resumeAccepting();
            } else {
                next = std::min(next, *acceptPausedUntil);
            }
        }
        for (auto& [fd, c] : connections) {
            if (c->phase == Phase::away || c->phase == Phase::checking) continue;
            const Clock::time_point deadline = deadlineOf(*c);
            if (deadline <= now) {
                due.push_back(fd);
            } else {
                next = std::min(next, deadline);
            }
        }
        // Held sign-ons that fall due together go in the order they were held:
        // the first to wait is the first checked, and the pacing it sets
        // holds the others again.
        std::sort(due.begin(), due.end(), [&](int a, int b) {
            const uint64_t x = connections[a]->heldSince, y = connections[b]->heldSince;
            return (x == 0 ? UINT64_MAX : x) < (y == 0 ? UINT64_MAX : y);
        });
        for (int fd : due) {
            auto it = connections.find(fd);
            if (it != connections.end()) expire(*it->second);
        }
        warnIf("connections refused", refusals.summary(false));
        // What fell due may have set new deadlines (a sign-on held again):
        // look again at once rather than a second from now.
        if (!due.empty()) return 0;
        const auto wait = std::chrono::duration_cast<milliseconds>(next - Clock::now()).count();
        return static_cast<int>(std::clamp<int64_t>(wait + 1, 1, 1000));
    }

    void expire(Connection& c) {
        const ServerConfig& cfg = *c.config;
        if (c.phase == Phase::held) {
            c.phase = Phase::reading;
            pump(c);
            return;
        }
        if (c.writing()) {
            finishConnection(
                c, "no progress writing for " + std::to_string(cfg.idleTimeoutSeconds) + " s");
            return;
        }
        const std::string why =
            c.requests == 0 ? "no complete request within " +
                                  std::to_string(cfg.firstRequestTimeoutSeconds) + " s"
            : pastGrace(c, Clock::now())
                ? "not signed on within " + std::to_string(cfg.signOnGraceSeconds) + " s"
                : "idle for " + std::to_string(cfg.idleTimeoutSeconds) + " s";
        // A request cut short still gets its refusal, as far as the peer reads.
        if (std::optional<Classified> cut = classifyCut(c.input.data(), c.input.size())) {
            answerRefusal(c, *cut);
            c.input.clear();
            c.closeAfterAnswer(why);
            pump(c);
            return;
        }
        finishConnection(c, why);
    }

    // ---- one connection ----------------------------------------------------

    void serviceConnection(Connection& c, uint32_t events) {
        if ((events & (EPOLLERR | EPOLLHUP)) != 0 && (events & EPOLLIN) == 0) {
            finishConnection(c, "connection reset");
            return;
        }
        if ((events & EPOLLRDHUP) != 0 && c.phase == Phase::held) {
            finishConnection(c, "closed by the peer while its request was held");
            return;
        }
        if ((events & EPOLLIN) != 0 && !readInput(c)) return;
        pump(c);
    }

    // False when the connection is gone.
    bool readInput(Connection& c) {
        while (wantsInput(c)) {
            uint8_t chunk[kMaxInput];
            // The length is at least 1, since wantsInput requires room; a result of 0 therefore
            // means that the peer has closed. What does not fit stays in the kernel until the
            // front request is answered.
            const ssize_t n = ::recv(c.fd, chunk, kMaxInput - c.input.size(), 0);
            if (n > 0) {
                c.input.insert(c.input.end(), chunk, chunk + n);
                continue;
            }
            if (n == 0) {
                c.peerClosed = true;
                break;
            }
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            finishConnection(c, std::string("receive failed: ") + std::strerror(errno));
            return false;
        }
        return true;
    }

    // False while output waits for the peer; when the connection is gone, too.
    bool flush(Connection& c) {
        while (c.outputSent < c.output.size()) {
            // Without MSG_NOSIGNAL, a peer that has gone would raise SIGPIPE instead of giving an
            // error to handle here.
            const ssize_t n = ::send(c.fd, c.output.data() + c.outputSent,
                                     c.output.size() - c.outputSent, MSG_NOSIGNAL);
            if (n > 0) {
                c.outputSent += static_cast<size_t>(n);
                c.lastProgress = Clock::now();
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                updateInterest(c);
                return false;
            }
            finishConnection(c, "peer reset while receiving an answer");
            return false;
        }
        c.output.clear();
        c.outputSent = 0;
        return true;
    }

    // Moves the connection on as far as it can go without waiting: out with
    // what is owed, then the next step its phase asks for.
    void pump(Connection& c) {
        for (;;) {
            if (!flush(c)) return;
            if (c.list) {
                if (nextListResponse(*c.listSource, *c.list, c.output)) continue;
                c.list.reset();
                c.listSource.reset();
            }
            c.lastAnswer = Clock::now();
            if (c.phase == Phase::closing) {
                finishConnection(c, c.closeReason);
                return;
            }
            if (c.integrated) {
                handOver(c);
                return;
            }
            if (c.phase == Phase::held) break;
            if (!readInput(c)) return;
            if (!answerNext(c)) break;
        }
        updateInterest(c);
    }

    void hold(Connection& c, Clock::time_point until) {
        c.phase = Phase::held;
        c.heldUntil = until;
    }

    // Classifies the input and answers the request at its front. False when
    // there is nothing to answer yet.
    bool answerNext(Connection& c) {
        const ServerConfig& cfg = *c.config;
        const Classified item = classify(c.input.data(), c.input.size());
        if (item.kind == Classified::Kind::incomplete) return answerIncomplete(c);
        if (item.kind == Classified::Kind::refusal) {
            answerRefusal(c, item);
            c.input.erase(c.input.begin(), c.input.begin() + static_cast<ptrdiff_t>(std::min(
                                                                 item.consumed, c.input.size())));
            if (item.streamLost) {
                c.input.clear();
                c.closeAfterAnswer(item.why);
            }
            ++c.requests;
            return true;
        }
        const uint8_t* body = c.input.data() + kHeadSize;
        const std::optional<std::string> signOnName = signOnUserName(item.head, body);
        if (signOnName) {
            const Clock::time_point now = Clock::now();
            const Clock::time_point allowed =
                pacing.allowedAt(cfg, c.pacing, c.address, *signOnName, now);
            if (allowed > now) {
                // Answered when the delay is over, after attempts held before it.
                if (c.heldSince == 0) c.heldSince = ++holdCount;
                hold(c, allowed);
                return false;
            }
            c.heldSince = 0;
        }
        if (cfg.faults.answerDelayMilliseconds != 0 && !c.faultDelayServed) {
            c.faultDelayServed = true;
            hold(c, Clock::now() + milliseconds(cfg.faults.answerDelayMilliseconds));
            return false;
        }
        c.faultDelayServed = false;
        if (signOnName) {
            startCheck(c, item, *signOnName);
            return false;
        }
        const Session before = c.session;
        std::shared_ptr<const ServerConfig> served = currentConfig();
        Reply reply = handleRequest(cfg, *served, c.session, item.head, body);
        completeAnswer(c, item, before, std::move(reply), {}, std::move(served));
        return true;
    }

    // What follows an answer made: counted, logged, queued to go out.
    void completeAnswer(Connection& c, const Classified& item, const Session& before, Reply reply,
                        const std::optional<std::string>& signOnName,
                        std::shared_ptr<const ServerConfig> served) {
        const ServerConfig& cfg = *c.config;
        ++c.handled;
        countSession(c, before.signedOn, c.session.signedOn);
        if (std::optional<std::string> close = applyFaults(cfg, item, c.requests, reply)) {
            c.closeAfterAnswer(std::move(*close));
        }
        c.input.erase(c.input.begin(), c.input.begin() + static_cast<ptrdiff_t>(item.consumed));
        ++c.requests;
        // A sign-off is logged as the user it ended.
        logRequest(c, item, reply.status, reply.note, c.session.signedOn ? c.session : before);
        c.output = std::move(reply.bytes);
        c.outputSent = 0;
        c.lastProgress = Clock::now();
        if (reply.list) {
            c.list = std::move(reply.list);
            c.listSource = std::move(served);
            c.listCommand = commandName(item);
        }
        if (reply.integrated) c.integrated = std::move(reply.integrated);
        if (signOnName) countSignOn(c, *signOnName, reply.status == kStatusOk);
    }

    // The check goes to a worker with copies of all it reads; the connection
    // waits, unwatched, until the result comes back to the loop.
    void startCheck(Connection& c, const Classified& item, const std::string& name) {
        ::epoll_ctl(epollFd, EPOLL_CTL_DEL, c.fd, nullptr);
        c.events = 0;
        c.phase = Phase::checking;
        c.checking = item;
        pacing.checking(c.address, name);
        CheckResult result{c.fd, c.id, c.address, c.peer, name, c.config, {}, c.session};
        Bytes body(c.input.begin() + kHeadSize,
                   c.input.begin() + static_cast<ptrdiff_t>(item.consumed));
        checks.submit(
            [this, result = std::move(result), head = item.head, body = std::move(body)]() mutable {
                result.reply = handleRequest(*result.config, result.session, head, body.data());
                std::fill(body.begin(), body.end(), 0);  // the wrapped password
                {
                    std::lock_guard<std::mutex> lock(resultsMutex);
                    checkResults.push_back(std::move(result));
                }
                const uint8_t wake = 1;
                [[maybe_unused]] const ssize_t written = ::write(wakePipe[1], &wake, 1);
            });
    }

    void takeCheckResults() {
        std::vector<CheckResult> taken;
        {
            std::lock_guard<std::mutex> lock(resultsMutex);
            taken.swap(checkResults);
        }
        for (CheckResult& result : taken) {
            pacing.checked(result.address, result.name);
            auto it = connections.find(result.fd);
            if (it == connections.end() || it->second->id != result.id) {
                countGoneSignOn(result);
                continue;
            }
            Connection& c = *it->second;
            c.phase = Phase::reading;
            const Classified item = std::move(*c.checking);
            c.checking.reset();
            epoll_event event{};
            event.data.fd = c.fd;
            if (::epoll_ctl(epollFd, EPOLL_CTL_ADD, c.fd, &event) != 0) {
                finishConnection(c, "cannot watch the connection again");
                continue;
            }
            c.events = 0;
            const Session before = c.session;
            c.session = std::move(result.session);
            completeAnswer(c, item, before, std::move(result.reply), result.name, result.config);
            pump(c);
        }
        pendingErase.clear();
    }

    // The peer left while its password was checked: the outcome counts all
    // the same, or leaving early would be a way around the pacing.
    void countGoneSignOn(const CheckResult& result) {
        ConnectionPacing gone;
        if (result.reply.status == kStatusOk) {
            signedOnFrom(*result.config, gone, result.address, result.name);
            return;
        }
        const SignOnPacing::Failure failure =
            pacing.failed(*result.config, gone, result.address, result.name, Clock::now());
        warn("sign-on failure",
             "peer=" + result.peer + " sign-on failure for the name " + quoted(result.name) +
                 ", " + std::to_string(failure.forName) + " for it (" +
                 std::to_string(failure.fromAddress) + " from " + result.address +
                 "); the peer had left",
             {{"peer", result.peer},
              {"name", result.name},
              {"name_failures", static_cast<double>(failure.forName)},
              {"address_failures", static_cast<double>(failure.fromAddress)},
              {"peer_left", true}});
    }

    void signedOnFrom(const ServerConfig& cfg, ConnectionPacing& connection,
                      const std::string& address, const std::string& name) {
        pacing.succeeded(cfg, connection, address, name);
        recentSignOns.remember(address, Clock::now());
        penalties.lift(address);
    }

    // The input holds less than a whole request. Only when the peer has
    // closed is there something to do: end, or refuse what was cut short.
    bool answerIncomplete(Connection& c) {
        if (!c.peerClosed) return false;
        if (c.input.empty()) {
            finishConnection(c, "closed by the peer");
            return false;
        }
        std::optional<Classified> cut = classifyCut(c.input.data(), c.input.size());
        // Taken before the input is cleared, for the close reason below.
        const std::string heldBytes = std::to_string(c.input.size());
        c.input.clear();
        if (!cut) {
            c.closeAfterAnswer("truncated head of " + heldBytes + " bytes");
            return true;
        }
        // The closing phase makes pump send the refusal and then finish. A peer that has closed
        // only its sending side can still read it.
        c.closeAfterAnswer("closed by the peer in the middle of a request");
        answerRefusal(c, *cut);
        return true;
    }

    void countSignOn(Connection& c, const std::string& name, bool succeeded) {
        const ServerConfig& cfg = *c.config;
        if (succeeded) {
            signedOnFrom(cfg, c.pacing, c.address, name);
            return;
        }
        const SignOnPacing::Failure failure =
            pacing.failed(cfg, c.pacing, c.address, name, Clock::now());
        std::vector<log_line::Field> fields{
            {"peer", c.peer},
            {"name", name},
            {"connection_failures", static_cast<double>(failure.onConnection)},
            {"name_failures", static_cast<double>(failure.forName)},
            {"address_failures", static_cast<double>(failure.fromAddress)}};
        std::string line = "peer=" + c.peer + " sign-on failure " +
                           std::to_string(failure.onConnection) + " on this connection, " +
                           std::to_string(failure.forName) + " for the name " + quoted(name);
        if (failure.onConnection >= cfg.maxSignOnFailures) {
            c.closeAfterAnswer(std::to_string(failure.onConnection) + " failed sign-ons");
            line += "; closing the connection";
            fields.emplace_back("closing", true);
        } else {
            line += "; the next attempt waits " + std::to_string(failure.wait.count()) + " ms";
            fields.emplace_back("wait_ms", static_cast<double>(failure.wait.count()));
        }
        line += " (" + std::to_string(failure.fromAddress) + " from " + c.address + ")";
        warn("sign-on failure", line, std::move(fields));
    }

    void answerRefusal(Connection& c, const Classified& item) {
        const Reply reply =
            refusal(item.head.layout, item.status, c.config->protocolLevel, item.why);
        logRequest(c, item, reply.status, reply.note, c.session);
        c.output.insert(c.output.end(), reply.bytes.begin(), reply.bytes.end());
        c.lastProgress = Clock::now();
    }

    void updateInterest(Connection& c) {
        if (c.fd < 0 || c.phase == Phase::away || c.phase == Phase::checking) return;
        uint32_t events = 0;
        if (c.outputSent < c.output.size()) events |= EPOLLOUT;
        if (wantsInput(c)) events |= EPOLLIN;
        // A held attempt whose peer has gone is dropped unchecked: left in
        // place, abandoned attempts would use up the server-wide rate.
        if (c.phase == Phase::held && !c.peerClosed) events |= EPOLLRDHUP;
        if (events == c.events) return;
        epoll_event event{};
        event.events = events;
        event.data.fd = c.fd;
        ::epoll_ctl(epollFd, EPOLL_CTL_MOD, c.fd, &event);
        c.events = events;
    }

    void countSession(const Connection& c, bool before, bool after) {
        if (before && !after) countUnauthenticated(c.address, +1);
        if (!before && after) countUnauthenticated(c.address, -1);
    }

    void countUnauthenticated(const std::string& address, int change) {
        if (change > 0) {
            ++unauthenticated;
            ++unauthenticatedFrom[address];
            return;
        }
        --unauthenticated;
        if (auto it = unauthenticatedFrom.find(address);
            it != unauthenticatedFrom.end() && --it->second == 0) {
            unauthenticatedFrom.erase(it);
        }
    }

    unsigned unauthenticatedFromAddress(const std::string& address) const {
        const auto it = unauthenticatedFrom.find(address);
        return it == unauthenticatedFrom.end() ? 0 : it->second;
    }

    // Logs and closes; the connection is removed from the table.
    void finishConnection(Connection& c, const std::string& why) {
        const bool partly = c.outputSent < c.output.size();
        if (c.list || partly) {
            std::string cut = "peer=" + c.peer + " answer cut";
            if (c.list) {
                cut += ": " + c.listCommand + " sent " +
                       std::to_string(c.list->made - (partly ? 1 : 0)) + " of " +
                       std::to_string(c.list->responses) + " responses whole";
            }
            warn("answer cut", cut + " (" + why + ")",
                 {{"peer", c.peer}, {"reason", why}, {"message", cut.substr(cut.find(' ') + 1)}});
        }
        info("connection closed",
             "peer=" + c.peer + " closed: " + why + ", " + std::to_string(c.requests) +
                 (c.requests == 1 ? " request" : " requests"),
             {{"peer", c.peer}, {"reason", why}, {"requests", static_cast<double>(c.requests)}});
        const int fd = c.fd;
        ::epoll_ctl(epollFd, EPOLL_CTL_DEL, fd, nullptr);
        ::close(fd);
        c.fd = -1;
        if (auto it = perAddress.find(c.address); it != perAddress.end() && --it->second == 0) {
            perAddress.erase(it);
        }
        if (!c.session.signedOn) countUnauthenticated(c.address, -1);
        if (c.handled == 0 && !endingAll && !c.relay)
            warnIf("address penalized", penalties.earn(c.address, *c.config, Clock::now()));
        if (auto it = connections.find(fd); it != connections.end()) {
            pendingErase.push_back(std::move(it->second));
            connections.erase(it);
        }
    }

    // ---- integrated sign-on completions -------------------------------------

    void handOver(Connection& c) {
        const IntegratedSignOnRequest request = *c.integrated;
        c.integrated.reset();
        if (!completion) {
            info("integrated sign-on",
                 "peer=" + c.peer + " integrated sign-on: no completion available, not signed on",
                 {{"peer", c.peer}, {"completed", false}});
            pump(c);
            return;
        }
        ::epoll_ctl(epollFd, EPOLL_CTL_DEL, c.fd, nullptr);
        c.events = 0;
        c.phase = Phase::away;
        const ServerConfig& cfg = *c.config;
        // Not signed on until the completion says so: the first-request
        // deadline bounds it, as it bounds any connection not yet in.
        CompletionPool::Job job{
            c.fd, request, std::move(c.input),
            milliseconds(uint64_t(cfg.idleTimeoutSeconds) * 1000),
            Clock::now() + std::chrono::seconds(cfg.firstRequestTimeoutSeconds)};
        c.input.clear();
        if (!completions.submit(std::move(job))) {
            c.phase = Phase::reading;
            finishConnection(c, "no thread for the integrated sign-on");
        }
    }

    void takeCompletionResults() {
        uint8_t drain[64];
        while (::read(wakePipe[0], drain, sizeof drain) > 0) {
        }
        std::vector<CompletionResult> taken;
        {
            std::lock_guard<std::mutex> lock(resultsMutex);
            taken.swap(results);
        }
        for (CompletionResult& result : taken) {
            auto it = connections.find(result.fd);
            if (it == connections.end()) continue;
            Connection& c = *it->second;
            c.phase = Phase::reading;
            if (!result.user) {
                finishConnection(c, "integrated sign-on failed");
                continue;
            }
            countSession(c, c.session.signedOn, true);
            c.session.signedOn = true;
            c.session.user = *result.user;
            c.input = std::move(result.rest);
            c.lastAnswer = Clock::now();
            info("integrated sign-on",
                 "peer=" + c.peer + " integrated sign-on completed for " + quoted(*result.user),
                 {{"peer", c.peer}, {"completed", true}, {"user", *result.user}});
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.fd = c.fd;
            if (::epoll_ctl(epollFd, EPOLL_CTL_ADD, c.fd, &event) != 0) {
                finishConnection(c, "cannot watch the connection again");
                continue;
            }
            c.events = EPOLLIN;
            pump(c);
        }
        pendingErase.clear();
    }
};

ReferenceServer::ReferenceServer(LogSink sink) : impl_(std::make_unique<Impl>()) {
    // An empty sink is not wrapped: the lambda around it would look like a real sink and throw
    // when called, while an empty one makes log write to standard error.
    if (sink) {
        impl_->sink = [sink = std::move(sink)](LogLevel, const std::string& line) { sink(line); };
    }
}

ReferenceServer::ReferenceServer(LeveledSink sink) : impl_(std::make_unique<Impl>()) {
    impl_->sink = std::move(sink);
}

void ReferenceServer::setLogFormat(log_line::Format format) {
    impl_->logFormat = format;
}

// The loop thread uses this object, so it has to be joined before the members go away.
ReferenceServer::~ReferenceServer() {
    stop();
}

void ReferenceServer::setIntegratedCompletion(
    std::shared_ptr<IntegratedSignOnCompletion> completion) {
    // Call before start. The pool receives the pointer there, and the loop thread tests this
    // member without a lock.
    impl_->completion = std::move(completion);
}

void ReferenceServer::reload(ServerConfig config) {
    // Done before the lock is taken, so that the loop waits for no more than the pointer swap. The
    // number of completion threads is not affected by a reload, as the pool reads it only in
    // start.
    prepareForServing(config);
    auto fresh = std::make_shared<const ServerConfig>(std::move(config));
    std::lock_guard<std::mutex> lock(impl_->configMutex);
    impl_->config = std::move(fresh);
}

namespace {

// The socket address for address (IPv4 or IPv6 text) and port; length 0
// when the text is neither.
socklen_t bindAddressOf(const std::string& address, uint16_t port, sockaddr_storage* out) {
    *out = {};
    auto* v4 = reinterpret_cast<sockaddr_in*>(out);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(out);
    if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        return sizeof *v4;
    }
    if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        return sizeof *v6;
    }
    return 0;
}

// Every connection is a descriptor: room for the configured number.
void raiseDescriptorLimit(unsigned connections) {
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0) return;
    const rlim_t wanted = rlim_t(connections) + 64;
    if (files.rlim_cur < wanted) {
        files.rlim_cur = std::min(wanted, files.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
}

}  // namespace

// The pipes, the epoll set and the listening socket, bound and watched.
// Empty, or what failed.
std::string ReferenceServer::Impl::openDescriptors(const std::string& address, uint16_t port) {
    sockaddr_storage bindAddress{};
    const socklen_t bindLength = bindAddressOf(address, port, &bindAddress);
    if (bindLength == 0) return "not an IPv4 or IPv6 address: " + address;
    if (::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0 ||
        ::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return std::string("pipe: ") + std::strerror(errno);
    }
    epollFd = ::epoll_create1(EPOLL_CLOEXEC);
    if (epollFd < 0) return std::string("epoll: ") + std::strerror(errno);
    listenFd = ::socket(bindAddress.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd < 0) return std::string("socket: ") + std::strerror(errno);
    const int yes = 1;
    ::setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(listenFd, reinterpret_cast<sockaddr*>(&bindAddress), bindLength) != 0) {
        return "bind " + address + " port " + std::to_string(port) + ": " + std::strerror(errno);
    }
    if (::listen(listenFd, SOMAXCONN) != 0) return std::string("listen: ") + std::strerror(errno);
    setNonBlocking(listenFd);
    for (int fd : {listenFd, stopPipe[0], wakePipe[0]}) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        if (::epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &event) != 0) {
            return std::string("epoll_ctl: ") + std::strerror(errno);
        }
    }
    sockaddr_storage bound{};
    socklen_t boundLength = sizeof bound;
    ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&bound), &boundLength);
    boundEndpoint = peerText(bound);
    boundPort = bound.ss_family == AF_INET6
                    ? ntohs(reinterpret_cast<sockaddr_in6&>(bound).sin6_port)
                    : ntohs(reinterpret_cast<sockaddr_in&>(bound).sin_port);
    return {};
}

// The threads beside the loop: integrated sign-on completions and password
// checks. Empty, or what failed.
std::string ReferenceServer::Impl::startWorkers(const ServerConfig& config) {
    completions.configure(
        completion, stopPipe[0],
        [this](CompletionResult result) {
            {
                std::lock_guard<std::mutex> lock(resultsMutex);
                results.push_back(std::move(result));
            }
            const uint8_t wake = 1;
            [[maybe_unused]] const ssize_t written = ::write(wakePipe[1], &wake, 1);
        },
        config.integratedSignOnThreads);
    if (!checks.start(checkThreads(config))) return "thread: cannot start the password checks";
    return {};
}

bool ReferenceServer::start(ServerConfig config, const std::string& address, uint16_t port,
                            std::string* error) {
    auto failWith = [&](const std::string& why) {
        if (error) *error = why;
        impl_->checks.stop();
        impl_->closeDescriptors();
        return false;
    };
    // Checked before anything that failWith would undo: that belongs to the
    // server already running.
    if (impl_->running) {
        if (error != nullptr) *error = "already running";
        return false;
    }
    raiseDescriptorLimit(config.maxConnections);
    if (std::string why = impl_->openDescriptors(address, port); !why.empty()) {
        return failWith(why);
    }
    prepareForServing(config);
    if (std::string why = impl_->startWorkers(config); !why.empty()) return failWith(why);
    impl_->config = std::make_shared<const ServerConfig>(std::move(config));
    try {
        impl_->loop = std::thread([this] { impl_->run(); });
    } catch (const std::system_error& e) {
        return failWith(std::string("thread: ") + e.what());
    }
    impl_->running = true;
    return true;
}

uint16_t ReferenceServer::port() const {
    // Zero until start has bound a socket; stop leaves the last value in place.
    return impl_->boundPort;
}

std::string ReferenceServer::endpoint() const {
    return impl_->boundEndpoint;
}

void ReferenceServer::stop() {
    if (!impl_->running) return;
    const uint8_t signal = 1;
    [[maybe_unused]] const ssize_t written = ::write(impl_->stopPipe[1], &signal, 1);
    impl_->loop.join();
    impl_->pendingErase.clear();
    impl_->closeDescriptors();
    impl_->perAddress.clear();
    impl_->penalties.clear();
    impl_->unauthenticated = 0;
    impl_->acceptPausedUntil.reset();
    impl_->acceptPauses = 0;
    impl_->pacing.clear();
    impl_->recentSignOns.clear();
    impl_->unauthenticatedFrom.clear();
    impl_->refusals.reset();
    impl_->running = false;
}

}  // namespace tvbase::server
