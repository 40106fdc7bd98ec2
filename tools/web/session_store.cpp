#include "session_store.h"

#include <algorithm>
#include <iterator>

#include "audit.h"
#include "tvbase_door.h"

namespace tvbase::web {

using Clock = std::chrono::steady_clock;

std::optional<int32_t> WebSession::end(bool logOut) {
    std::lock_guard lock(call);
    if (!open()) return std::nullopt;
    std::optional<int32_t> code;
    if (logOut) {
        worker::Call bye;
        bye.op = worker::Op::logout;
        worker::Answer answer;
        if (worker->call(bye, callLimit, &answer) == WorkerLink::Outcome::answered) {
            const auto doc = nlohmann::json::parse(answer.document, nullptr, false);
            code = doc.is_object() ? doc.value("logoutCode", 0) : 0;
        } else {
            code = door::kTimedOut;
        }
    }
    worker.reset();
    return code;
}

namespace {
// The trail's line for a session the store ended by itself.
void endAudited(WebSession& session, const char* event) {
    const std::optional<int32_t> code = session.end(true);
    logAudit("info", event,
             {session.peer, session.user, serverText(session.host, session.port), code,
              session.serial, 1, {}});
}
}  // namespace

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
        released(ended->peer);
        sessions_.erase(it);
    }
    if (expired != nullptr) *expired = true;
    endAudited(*ended, "lifetime expiry");
    return nullptr;
}

bool SessionStore::reserve(const std::string& peer, size_t maxTotal, size_t maxPerPeer,
                           bool* perPeer) {
    std::lock_guard lock(mutex_);
    *perPeer = false;
    if (sessions_.size() + reserved_ >= maxTotal) return false;
    size_t& mine = perPeer_[peer];
    if (mine >= maxPerPeer) {
        *perPeer = true;
        if (mine == 0) perPeer_.erase(peer);
        return false;
    }
    ++mine;
    ++reserved_;
    return true;
}

void SessionStore::unreserve(const std::string& peer) {
    std::lock_guard lock(mutex_);
    --reserved_;
    released(peer);
}

void SessionStore::released(const std::string& peer) {
    const auto it = perPeer_.find(peer);
    if (it == perPeer_.end()) return;
    if (--it->second == 0) perPeer_.erase(it);
}

void SessionStore::add(const std::shared_ptr<WebSession>& session) {
    std::lock_guard lock(mutex_);
    session->lastUse = Clock::now();
    --reserved_;
    sessions_[session->id] = session;
}

void SessionStore::remove(const std::string& id) {
    std::lock_guard lock(mutex_);
    const auto it = sessions_.find(id);
    if (it == sessions_.end()) return;
    released(it->second->peer);
    sessions_.erase(it);
}

size_t SessionStore::size() {
    std::lock_guard lock(mutex_);
    return sessions_.size();
}

std::vector<std::shared_ptr<WebSession>> SessionStore::takeAll() {
    std::map<std::string, std::shared_ptr<WebSession>> all;
    {
        std::lock_guard lock(mutex_);
        all.swap(sessions_);
        for (auto& [id, session] : all) released(session->peer);
    }
    std::vector<std::shared_ptr<WebSession>> taken;
    for (auto& [id, session] : all) taken.push_back(session);
    return taken;
}

void SessionStore::reap() {
    // Often enough that a session outlives its idle time or its lifetime by a
    // quarter of it at most, within bounds.
    const auto tick = std::clamp<Clock::duration>(std::min(idleTimeout_, lifetime_) / 4,
                                                  std::chrono::milliseconds(200),
                                                  std::chrono::seconds(5));
    std::unique_lock wait(reaperMutex_);
    while (!stopping_) {
        reaperWake_.wait_for(wait, tick);
        if (stopping_) break;
        std::vector<std::pair<std::shared_ptr<WebSession>, const char*>> idle;
        {
            std::lock_guard lock(mutex_);
            const auto now = Clock::now();
            for (auto it = sessions_.begin(); it != sessions_.end();) {
                const bool atLifetime = now - it->second->created >= lifetime_;
                if (atLifetime || now - it->second->lastUse >= idleTimeout_) {
                    if (atLifetime) expired_[it->first] = now;
                    idle.emplace_back(it->second, atLifetime ? "lifetime expiry" : "idle expiry");
                    released(it->second->peer);
                    it = sessions_.erase(it);
                } else {
                    ++it;
                }
            }
            for (auto it = expired_.begin(); it != expired_.end();)
                it = now - it->second >= idleTimeout_ ? expired_.erase(it) : std::next(it);
            while (expired_.size() > 4096) expired_.erase(expired_.begin());
        }
        // Logged out without the reaper's lock: a slow server holds up no stop.
        wait.unlock();
        for (auto& [session, event] : idle) endAudited(*session, event);
        wait.lock();
    }
}

}  // namespace tvbase::web
