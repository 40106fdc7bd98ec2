// One worker per server connection of a browser session: a process of the
// console's own program that links the library, holds that connection to its
// job server and runs its calls, so that the library's process-wide list state
// is the connection's alone, a slow job server stalls only its own worker, and
// the password lives only there (kept for a reconnect after the server stopped
// answering). The front talks to it over a socketpair (worker_protocol.h).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "client/session.h"
#include "worker_protocol.h"

namespace tvbase::web {

// The argument that makes the program a worker, its socketpair end at fd 3.
inline constexpr const char* kWorkerArgument = "--session-worker";
inline constexpr int kWorkerFd = 3;

// How workers are started: processes of the console's program, or (with a
// connector, for the fuzz harness, whose connector reaches no network) threads
// of this process over the same socketpair and protocol.
struct WorkerLaunch {
    std::string program = "/proc/self/exe";
    client::Connector inProcessConnector;
};

class WorkerLink {
  public:
    // Null with a message when no worker could be started.
    static std::unique_ptr<WorkerLink> start(const WorkerLaunch& launch, std::string* error);
    // Closes the socketpair and ends the worker (killed and reaped).
    ~WorkerLink();
    WorkerLink(const WorkerLink&) = delete;
    WorkerLink& operator=(const WorkerLink&) = delete;

    enum class Outcome { answered, missedDeadline, failed };
    // Sends one call and waits for its answer until the deadline. A worker that
    // misses it, or answers what is no answer, is killed: it can serve no more.
    Outcome call(const worker::Call& call, std::chrono::steady_clock::duration deadline,
                 worker::Answer* answer);
    bool alive() const { return fd_ >= 0; }

  private:
    WorkerLink() = default;
    void end();

    int fd_ = -1;
    pid_t pid_ = -1;
    std::thread thread_;
};

// The worker's side: answers calls on fd until it closes or the job-server
// connection is gone. Returns the exit status.
int runWorker(int fd, const client::Connector& connector);
// A worker process's start: limits on its memory and descriptors, not
// dumpable, dies with the front; then runWorker on kWorkerFd.
int workerProcessMain();

}  // namespace tvbase::web
