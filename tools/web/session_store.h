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
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "session_worker.h"

namespace tvbase::web {

struct WebSession {
    // Logs out (when asked) and ends the worker, if it is still there.
    void end(bool logOut);
    // Under call: whether the worker still holds the connection.
    bool open() const { return worker && worker->alive(); }

    std::string id;
    std::string csrf;
    std::mutex call;                     // one call at a time on the connection
    std::unique_ptr<WorkerLink> worker;  // under call
    std::chrono::steady_clock::duration callLimit{};
    nlohmann::json server;  // what the sign-on found: the server and the user
    std::chrono::steady_clock::time_point lastUse;  // under the store's lock
};

class SessionStore {
  public:
    // Starts the reaper: a session unused for idleTimeout is taken out of the
    // store and ended with a log-out.
    explicit SessionStore(std::chrono::seconds idleTimeout);
    ~SessionStore();  // stops the reaper; the sessions left are the owner's to end
    SessionStore(const SessionStore&) = delete;
    SessionStore& operator=(const SessionStore&) = delete;

    // The session of a token, its use noted; null for none.
    std::shared_ptr<WebSession> find(const std::string& token);
    void add(const std::shared_ptr<WebSession>& session);
    void remove(const std::string& id);
    size_t size();
    // Empties the store and hands its sessions over.
    std::vector<std::shared_ptr<WebSession>> takeAll();

  private:
    void reap();

    const std::chrono::seconds idleTimeout_;
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<WebSession>> sessions_;

    std::mutex reaperMutex_;
    std::condition_variable reaperWake_;
    bool stopping_ = false;
    std::thread reaper_;
};

}  // namespace tvbase::web
