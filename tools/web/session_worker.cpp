#include "session_worker.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include "client/password_area.h"
#include "client/records.h"
#include "tvbase_door.h"
#include "worker_documents.h"

extern char** environ;

namespace tvbase::web {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// A worker's memory: the library, one connection and its largest list as
// JSON, with room to spare; a worker past it fails its call, not the machine.
constexpr rlim_t kWorkerAddressSpace = 512ull * 1024 * 1024;
constexpr rlim_t kWorkerDescriptors = 32;
// An answer past this size leaves memory worth handing back.
constexpr size_t kLargeAnswer = 256 * 1024;

bool sendAll(int fd, const std::string& bytes, Clock::time_point deadline) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done,
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - Clock::now());
            if (left.count() <= 0) return false;
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
            continue;
        }
        return false;
    }
    return true;
}

// Reads exactly size bytes by the deadline (none: wait as long as it takes).
enum class Read { done, closed, late };
Read readAll(int fd, char* into, size_t size, const Clock::time_point* deadline) {
    size_t done = 0;
    while (done < size) {
        if (deadline != nullptr) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                *deadline - Clock::now());
            if (left.count() <= 0) return Read::late;
            pollfd p{fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno != EINTR) return Read::closed;
            if (ready <= 0) continue;
        }
        const ssize_t n = ::recv(fd, into + done, size - done, deadline ? MSG_DONTWAIT : 0);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n == 0) {
            return Read::closed;
        } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            return Read::closed;
        }
    }
    return Read::done;
}

// ---- The worker's side

// Bounds each exchange with the job server by the call's deadline as a whole:
// the watchdog shuts the socket down when it passes, which makes the library's
// send or receive return at once, however slowly the server trickles bytes.
class CallDeadline : public client::StepWatch {
  public:
    CallDeadline() : thread_([this] { watch(); }) {}
    ~CallDeadline() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    void setSocket(tvbase_socket socket) { socket_ = socket; }
    void setDeadline(Clock::time_point deadline) {
        expired_ = false;
        deadline_ = deadline;
    }
    bool expired() const { return expired_; }
    Clock::time_point deadline() const { return deadline_; }

    void before(int16_t) override {
        std::lock_guard lock(mutex_);
        armed_ = true;
        changed_.notify_all();
    }
    bool after(bool succeeded) override {
        std::lock_guard lock(mutex_);
        armed_ = false;
        return succeeded && !expired_;
    }

  private:
    void watch() {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            if (!armed_) {
                changed_.wait(lock);
                continue;
            }
            if (changed_.wait_until(lock, deadline_.load()) == std::cv_status::timeout && armed_ &&
                Clock::now() >= deadline_.load()) {
                expired_ = true;
                armed_ = false;
                ::shutdown(static_cast<int>(socket_.load()), SHUT_RDWR);
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool armed_ = false;
    bool stopping_ = false;
    std::atomic<bool> expired_{false};
    std::atomic<Clock::time_point> deadline_{Clock::time_point()};
    std::atomic<tvbase_socket> socket_{0};
    std::thread thread_;  // last: it stops before the rest goes
};

// After a failed send or receive the connection's state is unknown.
bool transportFailure(int32_t code) {
    const door::CodeFamily family = door::codeFamily(code);
    return family == door::CodeFamily::socket || family == door::CodeFamily::winsock;
}

// Pages of the Data calls: a list is read whole, in as few calls as it takes.
constexpr int kDefinitionPage = 1024;
constexpr int kHostPage = 256;

worker::Answer document(int status, const json& doc, uint8_t flags = 0) {
    return {status, flags, doc.dump(-1, ' ', false, json::error_handler_t::replace)};
}

class Worker {
  public:
    explicit Worker(const client::Connector& connector) : conversation_(&deadline_, connector) {
        // Kept for the reconnects, out of swap where the system lets it.
        locked_ = ::mlock(&password_, sizeof password_) == 0;
    }
    ~Worker() {
        password_.wipe();
        if (locked_) ::munlock(&password_, sizeof password_);
    }

    worker::Answer answer(worker::Call& call) {
        if (call.op == worker::Op::signOn) return signOn(call);
        if (call.op == worker::Op::reconnect) return reconnect();
        if (!conversation_.isOpen()) {
            // Ended (a log-out of a connection not answering comes here): the
            // password goes before the answer does.
            password_.wipe();
            return document(401, {{"error",
                                   {{"code", nullptr},
                                    {"name", "notSignedOn"},
                                    {"meaning", "not signed on, or the session has ended"}}}},
                            worker::kConnectionGone);
        }
        deadline_.setDeadline(Clock::now() + timeout_);
        if (call.op == worker::Op::logout) {
            password_.wipe();
            json doc = {{"loggedOut", true}};
            if (!conversation_.logout()) {
                const int32_t code = failureCode();
                doc["loggedOut"] = false;
                doc["logoutCode"] = code;
                doc["logoutMeaning"] = door::describeResultCode(code);
            }
            conversation_.abandon();
            return document(200, doc, worker::kConnectionGone);
        }
        return query(call);
    }

  private:
    enum class Step { signOn, query, reconnect };

    worker::Answer query(const worker::Call& call) {
        switch (call.op) {
            case worker::Op::environment: {
                EnvironmentRecord env{};
                if (!conversation_.environment(&env)) return failure(Step::query);
                return document(200, client::environmentJson(env));
            }
            case worker::Op::webServer: {
                WebServerInfo info{};
                if (!conversation_.webServer(&info)) return failure(Step::query);
                return document(200, client::webServerJson(info));
            }
            case worker::Op::hostDefinitions: {
                std::vector<std::string> names;
                if (!conversation_.hostDefinitions(kDefinitionPage, &names))
                    return failure(Step::query);
                return {200, 0, definitionListDocument(names)};
            }
            case worker::Op::hosts:
            case worker::Op::hostCounts:
                return hosts(call);
            case worker::Op::multiHost:
                if (!conversation_.startMultiHost(call.text.c_str())) return failure(Step::query);
                return document(200, {{"started", true}, {"name", call.text}});
            default:
                return document(400, {{"error", {{"code", nullptr}, {"name", "badInput"},
                                                 {"meaning", "no such call"}}}});
        }
    }

    // The list of a group, or (hostCounts) the whole list counted by state.
    worker::Answer hosts(const worker::Call& call) {
        const bool counts = call.op == worker::Op::hostCounts;
        // Never a null name: a whole list is asked for by "".
        const std::string group = counts ? std::string() : call.text;
        std::vector<HostInfoEntry> entries;
        if (!conversation_.hostInformation(group.c_str(), kHostPage, &entries))
            return failure(Step::query);
        if (counts) {
            size_t byState[3] = {0, 0, 0};
            for (const HostInfoEntry& entry : entries) {
                const int state = client::readHostRecord(entry, "").state;
                if (state >= 0 && state < 3) ++byState[state];
            }
            return document(200, {{"total", entries.size()},
                                  {"counts", {{"0", byState[0]}, {"1", byState[1]},
                                              {"2", byState[2]}}}});
        }
        return {200, 0, hostListDocument(group, entries)};
    }

    int32_t failureCode() const {
        return deadline_.expired() ? door::kTimedOut : conversation_.failure().code;
    }

    // A failed library call: the error document, and the connection given up
    // when its state can no longer be trusted (a late answer would be read as
    // the next one's). A failed sign-on ends the worker; a server that stops
    // answering leaves it waiting for a reconnect, unless the server refused
    // the reconnect's sign-on itself (the password changed, the user went).
    worker::Answer failure(Step step) {
        const int32_t code = failureCode();
        int status = 502;
        if (code == door::kTimedOut)
            status = 504;
        else if (step == Step::signOn && !transportFailure(code))
            status = 401;
        else if (code == door::kNoMemory)
            status = 500;
        json doc = {{"error",
                     {{"code", code},
                      {"name", std::string(door::resultCodeName(code))},
                      {"meaning", door::describeResultCode(code)}}}};
        uint8_t flags = step == Step::signOn && connected_ ? worker::kSignOnReached : 0;
        const bool lost = transportFailure(code) || deadline_.expired();
        if (step == Step::signOn ||
            (step == Step::reconnect && door::codeFamily(code) == door::CodeFamily::server)) {
            conversation_.abandon();
            password_.wipe();
            flags |= worker::kConnectionGone;
        } else if (lost || step == Step::reconnect) {
            conversation_.abandon();
            flags |= worker::kServerLost;
        }
        return document(status, doc, flags);
    }

    worker::Answer signOn(worker::Call& call) {
        if (conversation_.isOpen() || named_)
            return document(409, {{"error", {{"code", nullptr}, {"name", "badInput"},
                                             {"meaning", "already signed on"}}}});
        timeout_ = std::chrono::milliseconds(std::max<uint32_t>(call.timeoutMs, 1));
        named_ = true;
        host_ = call.host;
        port_ = call.port;
        user_ = call.user;
        if (!password_.take(call.password)) return failure(Step::signOn);
        return connectAndSignOn(Step::signOn);
    }

    worker::Answer reconnect() {
        if (!named_)
            return document(409, {{"error", {{"code", nullptr}, {"name", "badInput"},
                                             {"meaning", "not signed on yet"}}}});
        if (conversation_.isOpen()) conversation_.abandon();
        return connectAndSignOn(Step::reconnect);
    }

    // The connect and the sign-on within one time-out as a whole.
    worker::Answer connectAndSignOn(Step step) {
        deadline_.setDeadline(Clock::now() + timeout_);
        const int64_t limit = timeout_.count();
        if (!conversation_.connect(host_, port_, user_, {limit, limit})) return failure(step);
        connected_ = true;
        deadline_.setSocket(conversation_.socket());
        if (!conversation_.signOn(client::SignOnCall::webConsole, "", password_, 1))
            return failure(step);
        const HostConnectInfo& info = conversation_.host();
        const SignOnResult& result = conversation_.signOnResult();
        return document(
            200, {{"host", host_},
                  {"port", port_},
                  {"hostName", client::fieldText(info.hostName, sizeof info.hostName)},
                  {"address", client::addressText(info.address, "")},
                  {"protocolLevel", conversation_.level()},
                  {"user", client::fieldText(result.userName, sizeof result.userName)},
                  {"extraName", client::fieldText(result.extraName, sizeof result.extraName)},
                  {"attribute", result.signOnAttribute},
                  {"extendedLayout", result.extendedLayout != 0}});
    }

    CallDeadline deadline_;
    client::Session conversation_;
    std::chrono::milliseconds timeout_{15000};
    bool connected_ = false;
    // What the sign-on named, for a reconnect.
    bool named_ = false;
    std::string host_;
    uint16_t port_ = 0;
    std::string user_;
    client::PasswordArea password_;
    bool locked_ = false;
};

}  // namespace

int runWorker(int fd, const client::Connector& connector) {
    Worker worker(connector);
    std::string body;
    for (bool first = true;; first = false) {
        unsigned char prefix[4];
        if (readAll(fd, reinterpret_cast<char*>(prefix), 4, nullptr) != Read::done) return 0;
        const uint32_t length = worker::frameLength(prefix);
        if (length == 0 || length > worker::kMaxRequestFrame) return 1;
        body.assign(length, '\0');
        if (readAll(fd, body.data(), length, nullptr) != Read::done) return 0;
        worker::Call call;
        const bool decoded = worker::decodeCall(body, &call);
        door::wipe(body.data(), body.size());  // a sign-on's held the password
        if (!decoded) return 1;
        if (call.op == worker::Op::keyPhrase) {
            // Held as the front holds it, never through the environment.
            const bool taken = first && door::holdKeyPhrase(call.text.c_str());
            door::wipe(call.text.data(), call.text.size());
            if (!taken) return 1;
            continue;
        }
        uint8_t flags = 0;
        size_t size = 0;
        {
            const worker::Answer answer = worker.answer(call);
            door::wipe(call.password.data(), call.password.size());
            // The document goes as it is, after its frame's head: never copied.
            const auto deadline = Clock::now() + std::chrono::seconds(30);
            if (!sendAll(fd, worker::answerHead(answer), deadline) ||
                !sendAll(fd, answer.document, deadline))
                return 0;
            flags = answer.flags;
            size = answer.document.size();
        }
        if (flags & worker::kConnectionGone) return 0;
        // A list's memory back to the system once it is sent: a worker waits
        // seconds between polls, and fifty of them each holding their last
        // list's pages would be the machine's memory.
        if (size >= kLargeAnswer) ::malloc_trim(0);
    }
}

int workerProcessMain() {
    // Never leaves a core or a readable memory with a password in it. It ends
    // with the front however that ends: the kernel closes the front's end of
    // the socketpair, and the worker's next read finds it closed. (A parent-death
    // signal would follow the front's thread that started it, not the front.)
    prctl(PR_SET_DUMPABLE, 0);
    const rlimit core{0, 0};
    setrlimit(RLIMIT_CORE, &core);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // (A sanitizer's shadow memory is terabytes of address space by design.)
    const rlimit memory{kWorkerAddressSpace, kWorkerAddressSpace};
    setrlimit(RLIMIT_AS, &memory);
#endif
    // Nothing of the front's but the socketpair end (the front's connections
    // are not the worker's to hold open).
    for (int fd = kWorkerFd + 1; fd < 1024; ++fd) ::close(fd);
    const rlimit descriptors{kWorkerDescriptors, kWorkerDescriptors};
    setrlimit(RLIMIT_NOFILE, &descriptors);
    return runWorker(kWorkerFd, door::connectHost);
}

// ---- The front's side

std::unique_ptr<WorkerLink> WorkerLink::start(const WorkerLaunch& launch, std::string* error) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        *error = std::string("cannot make a worker's socketpair: ") + std::strerror(errno);
        return nullptr;
    }
    std::unique_ptr<WorkerLink> link(new WorkerLink);
    link->fd_ = ends[0];
    if (launch.inProcessConnector) {
        link->thread_ = std::thread([fd = ends[1], connector = launch.inProcessConnector] {
            runWorker(fd, connector);
            ::close(fd);
        });
        return link;
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], kWorkerFd);
    // Nothing to read or print: the front's own standard streams (a terminal,
    // a test's pipes) stay the front's; its errors still go where the front's do.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    // Its own process group: a Ctrl-C at the front's terminal is the front's to
    // handle (it logs the sessions out), not the workers'.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    char* argv[] = {const_cast<char*>("tvbase-web"), const_cast<char*>(kWorkerArgument), nullptr};
    const int rc = posix_spawn(&link->pid_, launch.program.c_str(), &actions, &attributes, argv,
                               environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(ends[1]);
    if (rc != 0) {
        link->pid_ = -1;
        *error = std::string("cannot start a session worker: ") + std::strerror(rc);
        return nullptr;
    }
    // The key phrase this process holds (it is gone from the environment).
    worker::Call phrase;
    phrase.op = worker::Op::keyPhrase;
    phrase.text.resize(256);
    door::readKeyPhrase(phrase.text.data(), static_cast<uint32_t>(phrase.text.size()));
    phrase.text.resize(std::strlen(phrase.text.c_str()));
    bool sent = true;
    if (!phrase.text.empty()) {
        std::string frame = worker::encodeCall(phrase);
        sent = sendAll(link->fd_, frame, Clock::now() + std::chrono::seconds(5));
        door::wipe(frame.data(), frame.size());
        door::wipe(phrase.text.data(), phrase.text.size());
    }
    if (!sent) {
        *error = "cannot hand the key phrase to a session worker";
        return nullptr;
    }
    return link;
}

WorkerLink::~WorkerLink() {
    end();
}

void WorkerLink::end() {
    if (fd_ >= 0) {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        fd_ = -1;
    }
    if (pid_ > 0) {
        // Unreaped until waited for, so the number still names this child.
        kill(pid_, SIGKILL);
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
    if (thread_.joinable()) thread_.join();
}

WorkerLink::Outcome WorkerLink::call(const worker::Call& call, Clock::duration limit,
                                     worker::Answer* answer) {
    if (fd_ < 0) return Outcome::failed;
    const auto deadline = Clock::now() + limit;
    std::string frame = worker::encodeCall(call);
    const bool sent = sendAll(fd_, frame, deadline);
    door::wipe(frame.data(), frame.size());
    Read read = sent ? Read::done : Read::closed;
    unsigned char prefix[4];
    if (read == Read::done) read = readAll(fd_, reinterpret_cast<char*>(prefix), 4, &deadline);
    // The status and flags first, then the document read straight into its
    // place: a list of megabytes is never copied out of a frame.
    bool decoded = false;
    char head[3];
    if (read == Read::done) {
        const uint32_t length = worker::frameLength(prefix);
        if (length < 3 || length > worker::kMaxAnswerFrame) {
            read = Read::closed;
        } else {
            read = readAll(fd_, head, 3, &deadline);
            decoded = read == Read::done && worker::decodeAnswer({head, 3}, answer);
            if (decoded) {
                answer->document.resize(length - 3);
                read = readAll(fd_, answer->document.data(), length - 3, &deadline);
            }
        }
    }
    if (read == Read::done && decoded) {
        if (answer->flags & worker::kConnectionGone) end();
        return Outcome::answered;
    }
    end();
    return read == Read::late ? Outcome::missedDeadline : Outcome::failed;
}

}  // namespace tvbase::web
