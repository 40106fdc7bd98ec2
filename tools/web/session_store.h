// The browser sessions: each signed-on browser's server connections (each
// with the worker that holds its conversation with one job server), found by
// the session cookie, and ended after the idle time or the lifetime by a
// reaper thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "audit.h"
#include "session_worker.h"

namespace tvbase::web {

// A browser session holds at most this many server connections.
inline constexpr size_t kMaxServersPerSession = 8;

// One signed-on conversation with one job server, held by its own worker.
struct ServerConnection {
    // Logs out (when asked) and ends the worker, if it is still there; the
    // log-out's result code (0 when it succeeded), none when none was made.
    std::optional<int32_t> end(bool logOut);
    // Under call: whether the worker still holds the conversation.
    bool open() const { return worker && worker->alive(); }

    int id = 0;  // within its session; set when the session takes it
    std::string host;  // as the sign-on named the server
    uint16_t port = 0;
    std::string user;  // as the sign-on named it
    std::mutex call;                     // one call at a time on the connection
    std::atomic<int> callsHeld{0};       // requests running or waiting for call
    std::unique_ptr<WorkerLink> worker;  // under call
    std::chrono::steady_clock::duration callLimit{};
    bool reachedSignOn = false;  // the sign-on's connect succeeded

    // Whether the server answers, read without waiting for a call under way.
    struct State {
        nlohmann::json server;  // what the (last) sign-on found: the server and the user
        bool answering = true;
        nlohmann::json error;  // the last failure while not answering: code, name, meaning
        std::chrono::steady_clock::time_point lastAttempt;  // the failure or the last reconnect
    };
    State state() const {
        std::lock_guard lock(stateMutex);
        return state_;
    }
    void setState(State next) {
        std::lock_guard lock(stateMutex);
        state_ = std::move(next);
    }

  private:
    mutable std::mutex stateMutex;
    State state_;
};

struct WebSession {
    std::string id;
    std::string csrf;
    uint64_t serial = 0;  // names the session in the audit trail
    std::string peer;     // the browser's address at sign-on
    std::chrono::steady_clock::time_point created;
    std::chrono::steady_clock::time_point lastUse;  // under the store's lock
    // Under the store's lock: the connections by id, and the next id.
    std::map<int, std::shared_ptr<ServerConnection>> connections;
    int nextId = 1;
    size_t pending = 0;  // connections signing on
};

// The trail's entry for an event on one connection of a session.
AuditEntry auditEntry(const WebSession& session, const ServerConnection& connection,
                      std::optional<int32_t> code);
// Ends each connection with a log-out, a line of event for each in the trail.
void endConnections(const WebSession& session,
                    const std::vector<std::shared_ptr<ServerConnection>>& connections,
                    const char* event, const char* reason = nullptr);

class SessionStore {
  public:
    // Starts the reaper: a session unused for idleTimeout, or signed on for
    // lifetime, is taken out of the store and its connections ended with a log-out.
    SessionStore(std::chrono::seconds idleTimeout, std::chrono::seconds lifetime);
    ~SessionStore();  // stops the reaper; the sessions left are the owner's to end
    SessionStore(const SessionStore&) = delete;
    SessionStore& operator=(const SessionStore&) = delete;

    // The session of a token, its use noted; null for none. A session past its
    // lifetime is taken out and ended, and *expired says so.
    std::shared_ptr<WebSession> find(const std::string& token, bool* expired = nullptr);

    // Every connection holds a place: maxTotal in all, maxPerPeer of one
    // browser address. A place for a connection of peer (and, given a session,
    // one of its kMaxServersPerSession, counted as its sign-on address's),
    // held while it signs on; concurrent sign-ons cannot pass the caps together.
    enum class Refusal { none, total, perPeer, perSession };
    Refusal reserve(const std::string& peer, WebSession* session, size_t maxTotal,
                    size_t maxPerPeer);
    void unreserve(const std::string& peer, WebSession* session);
    // A new session with its first connection, which takes the reserved place.
    void add(const std::shared_ptr<WebSession>& session,
             const std::shared_ptr<ServerConnection>& connection);
    // A session's next connection, on its reserved place: its id, or 0 (the
    // place given back) when the session has ended meanwhile.
    int addConnection(WebSession& session, const std::shared_ptr<ServerConnection>& connection);

    // The session's connection of that id (0: its lowest); null for none.
    std::shared_ptr<ServerConnection> connection(const WebSession& session, int id);
    std::vector<std::shared_ptr<ServerConnection>> connections(const WebSession& session);
    // Takes a connection out of its session; *sessionEnded when it was the
    // last, and the session is then out of the store too (a connection still
    // signing on then finds it gone). Null when it was gone.
    std::shared_ptr<ServerConnection> removeConnection(WebSession& session, int id,
                                                       bool* sessionEnded);
    // Takes a session out with its connections, which the caller ends.
    std::vector<std::shared_ptr<ServerConnection>> remove(const std::string& id);
    size_t size();
    // Empties the store and hands its sessions over, each with its connections.
    std::vector<std::pair<std::shared_ptr<WebSession>,
                          std::vector<std::shared_ptr<ServerConnection>>>>
    takeAll();

  private:
    void reap();
    void released(const std::string& peer, size_t places = 1);  // under mutex_
    // Out of the store with its connections and their places; under mutex_.
    std::vector<std::shared_ptr<ServerConnection>> takeOut(
        std::map<std::string, std::shared_ptr<WebSession>>::iterator it);

    const std::chrono::seconds idleTimeout_;
    const std::chrono::seconds lifetime_;
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<WebSession>> sessions_;
    // Tokens of sessions the reaper ended at their lifetime, so that their
    // browsers hear why; kept for the idle time, at most 4096.
    std::map<std::string, std::chrono::steady_clock::time_point> expired_;
    size_t places_ = 0;                      // connections and reservations
    std::map<std::string, size_t> perPeer_;  // the same, of each peer

    std::mutex reaperMutex_;
    std::condition_variable reaperWake_;
    bool stopping_ = false;
    std::thread reaper_;
};

}  // namespace tvbase::web
