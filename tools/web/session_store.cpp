#include "session_store.h"

#include <algorithm>

namespace tvbase::web {

using Clock = std::chrono::steady_clock;

void WebSession::end(bool logOut) {
    std::lock_guard lock(call);
    if (!open()) return;
    if (logOut) {
        worker::Call bye;
        bye.op = worker::Op::logout;
        worker::Answer answer;
        worker->call(bye, callLimit, &answer);
    }
    worker.reset();
}

SessionStore::SessionStore(std::chrono::seconds idleTimeout) : idleTimeout_(idleTimeout) {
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

std::shared_ptr<WebSession> SessionStore::find(const std::string& token) {
    std::lock_guard lock(mutex_);
    const auto it = sessions_.find(token);
    if (it == sessions_.end()) return nullptr;
    it->second->lastUse = Clock::now();
    return it->second;
}

void SessionStore::add(const std::shared_ptr<WebSession>& session) {
    std::lock_guard lock(mutex_);
    session->lastUse = Clock::now();
    sessions_[session->id] = session;
}

void SessionStore::remove(const std::string& id) {
    std::lock_guard lock(mutex_);
    sessions_.erase(id);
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
    }
    std::vector<std::shared_ptr<WebSession>> taken;
    for (auto& [id, session] : all) taken.push_back(session);
    return taken;
}

void SessionStore::reap() {
    // Often enough that a session outlives its idle time by a quarter of it at
    // most, within bounds.
    const auto tick = std::clamp<Clock::duration>(idleTimeout_ / 4, std::chrono::milliseconds(200),
                                                  std::chrono::seconds(5));
    std::unique_lock wait(reaperMutex_);
    while (!stopping_) {
        reaperWake_.wait_for(wait, tick);
        if (stopping_) break;
        std::vector<std::shared_ptr<WebSession>> idle;
        {
            std::lock_guard lock(mutex_);
            const auto now = Clock::now();
            for (auto it = sessions_.begin(); it != sessions_.end();) {
                if (now - it->second->lastUse >= idleTimeout_) {
                    idle.push_back(it->second);
                    it = sessions_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        // Logged out without the reaper's lock: a slow server holds up no stop.
        wait.unlock();
        for (auto& session : idle) session->end(true);
        wait.lock();
    }
}

}  // namespace tvbase::web
