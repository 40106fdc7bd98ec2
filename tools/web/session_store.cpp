#include "session_store.h"

#include <algorithm>
#include <iterator>

#include "tvbase_door.h"

namespace tvbase::web {

using Clock = std::chrono::steady_clock;

std::optional<int32_t> ServerConnection::end(bool logOut) {
    std::lock_guard lock(call);
    if (!open()) return std::nullopt;
    std::optional<int32_t> code;
    if (logOut) {
        // Sent to a connection not answering too: its worker, which holds no
        // conversation then, wipes the password and answers at once; the last
        // failure stands for the log-out's.
        const State now = state();
        worker::Call bye;
        bye.op = worker::Op::logout;
        worker::Answer answer;
        const bool answered =
            worker->call(bye, callLimit, &answer) == WorkerLink::Outcome::answered;
        const auto doc = nlohmann::json::parse(answer.document, nullptr, false);
        const auto last = now.error.is_object() ? now.error.value("code", nlohmann::json())
                                                : nlohmann::json();
        if (!now.answering) {
            code = last.is_number_integer() ? last.get<int32_t>() : door::kTimedOut;
        } else if (answered) {
            code = doc.is_object() ? doc.value("logoutCode", 0) : 0;
        } else {
            code = door::kTimedOut;
        }
    }
    worker.reset();
    return code;
}

AuditEntry auditEntry(const WebSession& session, const ServerConnection& connection,
                      std::optional<int32_t> code) {
    return {session.peer,   connection.user, serverText(connection.host, connection.port), code,
            session.serial, connection.id,   {}};
}

void endConnections(const WebSession& session,
                    const std::vector<std::shared_ptr<ServerConnection>>& connections,
                    const char* event, const char* reason) {
    for (const auto& connection : connections) {
        AuditEntry entry = auditEntry(session, *connection, connection->end(true));
        if (reason != nullptr) entry.extra.emplace_back("reason", std::string(reason));
        logAudit("info", event, entry);
    }
}

SessionStore::SessionStore(std::chrono::seconds idleTimeout, std::chrono::seconds lifetime)
    : idleTimeout_(idleTimeout), lifetime_(lifetime) {
    reaper_ = std::thread([this] { reap(); });
}

SessionStore::~SessionStore() {
    {
        std::lock_guard lock(reaperMutex_);
        stopping_ = true;
    }
    reaperWake_.notify_all();
    reaper_.join();
}

std::shared_ptr<WebSession> SessionStore::find(const std::string& token, bool* expired) {
    if (expired != nullptr) *expired = false;
    std::shared_ptr<WebSession> ended;
    std::vector<std::shared_ptr<ServerConnection>> connections;
    {
        std::lock_guard lock(mutex_);
        const auto it = sessions_.find(token);
        if (it == sessions_.end()) {
            if (expired != nullptr) *expired = expired_.count(token) != 0;
            return nullptr;
        }
        const auto now = Clock::now();
        if (now - it->second->created < lifetime_) {
            it->second->lastUse = now;
            return it->second;
        }
        // Between the reaper's rounds: the lifetime holds to the second anyway.
        ended = it->second;
        expired_[token] = now;
        connections = takeOut(it);
    }
    if (expired != nullptr) *expired = true;
    endConnections(*ended, connections, "lifetime expiry");
    return nullptr;
}

SessionStore::Refusal SessionStore::reserve(const std::string& peer, WebSession* session,
                                            size_t maxTotal, size_t maxPerPeer) {
    std::lock_guard lock(mutex_);
    if (session != nullptr &&
        session->connections.size() + session->pending >= kMaxServersPerSession)
        return Refusal::perSession;
    if (places_ >= maxTotal) return Refusal::total;
    // A session's places are its sign-on address's, wherever a later request comes from.
    const std::string& owner = session != nullptr ? session->peer : peer;
    size_t& mine = perPeer_[owner];
    if (mine >= maxPerPeer) {
        if (mine == 0) perPeer_.erase(owner);
        return Refusal::perPeer;
    }
    ++mine;
    ++places_;
    if (session != nullptr) ++session->pending;
    return Refusal::none;
}

void SessionStore::unreserve(const std::string& peer, WebSession* session) {
    std::lock_guard lock(mutex_);
    if (session != nullptr) --session->pending;
    released(session != nullptr ? session->peer : peer);
}

void SessionStore::released(const std::string& peer, size_t places) {
    places_ -= places;
    const auto it = perPeer_.find(peer);
    if (it == perPeer_.end()) return;
    it->second -= std::min(it->second, places);
    if (it->second == 0) perPeer_.erase(it);
}

void SessionStore::add(const std::shared_ptr<WebSession>& session,
                       const std::shared_ptr<ServerConnection>& connection) {
    std::lock_guard lock(mutex_);
    session->lastUse = Clock::now();
    connection->id = session->nextId++;
    session->connections[connection->id] = connection;
    sessions_[session->id] = session;
}

int SessionStore::addConnection(WebSession& session,
                                const std::shared_ptr<ServerConnection>& connection) {
    std::lock_guard lock(mutex_);
    --session.pending;
    const auto it = sessions_.find(session.id);
    if (it == sessions_.end() || it->second.get() != &session) {
        released(session.peer);
        return 0;
    }
    connection->id = session.nextId++;
    session.connections[connection->id] = connection;
    return connection->id;
}

std::shared_ptr<ServerConnection> SessionStore::connection(const WebSession& session, int id) {
    std::lock_guard lock(mutex_);
    if (session.connections.empty()) return nullptr;
    if (id == 0) return session.connections.begin()->second;
    const auto it = session.connections.find(id);
    return it == session.connections.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<ServerConnection>> SessionStore::connections(
    const WebSession& session) {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<ServerConnection>> all;
    for (const auto& [id, connection] : session.connections) all.push_back(connection);
    return all;
}

std::shared_ptr<ServerConnection> SessionStore::removeConnection(WebSession& session, int id,
                                                                 bool* sessionEnded) {
    std::lock_guard lock(mutex_);
    *sessionEnded = false;
    const auto it = session.connections.find(id);
    if (it == session.connections.end()) return nullptr;
    auto connection = it->second;
    session.connections.erase(it);
    released(session.peer);
    if (session.connections.empty()) {
        const auto mine = sessions_.find(session.id);
        if (mine != sessions_.end() && mine->second.get() == &session) sessions_.erase(mine);
        *sessionEnded = true;
    }
    return connection;
}

std::vector<std::shared_ptr<ServerConnection>> SessionStore::takeOut(
    std::map<std::string, std::shared_ptr<WebSession>>::iterator it) {
    std::vector<std::shared_ptr<ServerConnection>> taken;
    WebSession& session = *it->second;
    for (auto& [id, connection] : session.connections) taken.push_back(connection);
    released(session.peer, session.connections.size());
    session.connections.clear();
    sessions_.erase(it);
    return taken;
}

std::vector<std::shared_ptr<ServerConnection>> SessionStore::remove(const std::string& id) {
    std::lock_guard lock(mutex_);
    const auto it = sessions_.find(id);
    if (it == sessions_.end()) return {};
    return takeOut(it);
}

size_t SessionStore::size() {
    std::lock_guard lock(mutex_);
    return sessions_.size();
}

std::vector<std::pair<std::shared_ptr<WebSession>, std::vector<std::shared_ptr<ServerConnection>>>>
SessionStore::takeAll() {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<std::shared_ptr<WebSession>,
                          std::vector<std::shared_ptr<ServerConnection>>>>
        taken;
    while (!sessions_.empty()) {
        auto session = sessions_.begin()->second;
        taken.emplace_back(session, takeOut(sessions_.begin()));
    }
    return taken;
}

void SessionStore::reap() {
    // Often enough that a session outlives its idle time or its lifetime by a
    // quarter of it at most, within bounds.
    const auto tick = std::clamp<Clock::duration>(std::min(idleTimeout_, lifetime_) / 4,
                                                  std::chrono::milliseconds(200),
                                                  std::chrono::seconds(5));
    struct Ended {
        std::shared_ptr<WebSession> session;
        std::vector<std::shared_ptr<ServerConnection>> connections;
        const char* event;
    };
    std::unique_lock wait(reaperMutex_);
    while (!stopping_) {
        reaperWake_.wait_for(wait, tick);
        if (stopping_) break;
        std::vector<Ended> ended;
        {
            std::lock_guard lock(mutex_);
            const auto now = Clock::now();
            for (auto it = sessions_.begin(); it != sessions_.end();) {
                const bool atLifetime = now - it->second->created >= lifetime_;
                if (!atLifetime && now - it->second->lastUse < idleTimeout_) {
                    ++it;
                    continue;
                }
                if (atLifetime) expired_[it->first] = now;
                auto session = it->second;
                ++it;
                ended.push_back({session, takeOut(sessions_.find(session->id)),
                                 atLifetime ? "lifetime expiry" : "idle expiry"});
            }
            for (auto it = expired_.begin(); it != expired_.end();)
                it = now - it->second >= idleTimeout_ ? expired_.erase(it) : std::next(it);
            while (expired_.size() > 4096) expired_.erase(expired_.begin());
        }
        // Logged out without the reaper's lock: a slow server holds up no stop.
        wait.unlock();
        for (auto& e : ended) endConnections(*e.session, e.connections, e.event);
        wait.lock();
    }
}

}  // namespace tvbase::web
