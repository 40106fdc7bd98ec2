// The browser sessions: each signed-on browser's worker (which holds its
// conversation with the job server), found by the session cookie, and ended
// after the idle time by a reaper thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "session_worker.h"

namespace tvbase::web {

struct WebSession {
    // Logs out (when asked) and ends the worker, if it is still there; the
    // log-out's result code (0 when it succeeded), none when none was made.
    std::optional<int32_t> end(bool logOut);
    // Under call: whether the worker still holds the connection.
    bool open() const { return worker && worker->alive(); }

    std::string id;
    std::string csrf;
    uint64_t serial = 0;  // names the session in the audit trail
    std::string user;     // as the sign-on named it
    std::mutex call;                     // one call at a time on the connection
    std::atomic<int> callsHeld{0};       // requests running or waiting for call
    std::unique_ptr<WorkerLink> worker;  // under call
    std::chrono::steady_clock::duration callLimit{};
    bool reachedSignOn = false;  // the sign-on's connect succeeded
    nlohmann::json server;  // what the sign-on found: the server and the user
    std::string host;  // as the sign-on named the server
    uint16_t port = 0;
    std::string peer;  // the browser's address at sign-on
    std::chrono::steady_clock::time_point created;
    std::chrono::steady_clock::time_point lastUse;  // under the store's lock
};

class SessionStore {
  public:
    // Starts the reaper: a session unused for idleTimeout, or signed on for
    // lifetime, is taken out of the store and ended with a log-out.
    SessionStore(std::chrono::seconds idleTimeout, std::chrono::seconds lifetime);
    ~SessionStore();  // stops the reaper; the sessions left are the owner's to end
    SessionStore(const SessionStore&) = delete;
    SessionStore& operator=(const SessionStore&) = delete;

    // The session of a token, its use noted; null for none. A session past its
    // lifetime is taken out and ended, and *expired says so.
    std::shared_ptr<WebSession> find(const std::string& token, bool* expired = nullptr);
    // A place for a session of peer, held while it signs on: false when the
    // store holds (or has promised) maxTotal sessions, or maxPerPeer of peer's.
    // Concurrent sign-ons cannot pass the caps together.
    bool reserve(const std::string& peer, size_t maxTotal, size_t maxPerPeer, bool* perPeer);
    void unreserve(const std::string& peer);
    // Takes a reserved place (session->peer's).
    void add(const std::shared_ptr<WebSession>& session);
    void remove(const std::string& id);
    size_t size();
    // Empties the store and hands its sessions over.
    std::vector<std::shared_ptr<WebSession>> takeAll();

  private:
    void reap();
    void released(const std::string& peer);  // under mutex_

    const std::chrono::seconds idleTimeout_;
    const std::chrono::seconds lifetime_;
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<WebSession>> sessions_;
    // Tokens of sessions the reaper ended at their lifetime, so that their
    // browsers hear why; kept for the idle time, at most 4096.
    std::map<std::string, std::chrono::steady_clock::time_point> expired_;
    size_t reserved_ = 0;
    std::map<std::string, size_t> perPeer_;  // sessions and reservations of each peer

    std::mutex reaperMutex_;
    std::condition_variable reaperWake_;
    bool stopping_ = false;
    std::thread reaper_;
};

}  // namespace tvbase::web
