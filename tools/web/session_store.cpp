#include "session_store.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>

namespace tvbase::web {

using Clock = std::chrono::steady_clock;

namespace {
// SHA-256 of a token, as raw bytes: the key the store finds it by.
std::string digestOf(const std::string& token) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(token.data(), token.size(), digest, &size, EVP_sha256(), nullptr) != 1)
        std::abort();
    return std::string(reinterpret_cast<const char*>(digest), size);
}
}  // namespace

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
        dropTokens(*ended);
        sessions_.erase(it);
    }
    if (expired != nullptr) *expired = true;
    ended->end(true);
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
    dropTokens(*it->second);
    sessions_.erase(it);
}

void SessionStore::dropTokens(WebSession& session) {
    for (const std::string& key : session.tokenKeys) tokens_.erase(key);
    session.tokenKeys.clear();
}

SessionStore::TokenAdded SessionStore::addToken(const std::shared_ptr<WebSession>& session,
                                                const std::string& token) {
    const std::string key = digestOf(token);
    std::lock_guard lock(mutex_);
    const auto it = sessions_.find(session->id);
    if (it == sessions_.end() || it->second != session) return TokenAdded::sessionGone;
    if (session->tokenKeys.size() >= kMaxTokens) return TokenAdded::full;
    session->tokenKeys.push_back(key);
    tokens_[key] = session->id;
    return TokenAdded::added;
}

std::shared_ptr<WebSession> SessionStore::findToken(const std::string& token) {
    const std::string key = digestOf(token);
    std::string id;
    {
        std::lock_guard lock(mutex_);
        const auto it = tokens_.find(key);
        if (it == tokens_.end()) return nullptr;
        id = it->second;
    }
    // The session's own rules: its lifetime ends it here as for its cookie.
    return find(id);
}

bool SessionStore::revokeToken(const std::string& token) {
    const std::string key = digestOf(token);
    std::lock_guard lock(mutex_);
    const auto it = tokens_.find(key);
    if (it == tokens_.end()) return false;
    const auto session = sessions_.find(it->second);
    if (session != sessions_.end()) {
        auto& keys = session->second->tokenKeys;
        keys.erase(std::remove(keys.begin(), keys.end(), key), keys.end());
    }
    tokens_.erase(it);
    return true;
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
        for (auto& [id, session] : all) {
            released(session->peer);
            dropTokens(*session);
        }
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
        std::vector<std::shared_ptr<WebSession>> idle;
        {
            std::lock_guard lock(mutex_);
            const auto now = Clock::now();
            for (auto it = sessions_.begin(); it != sessions_.end();) {
                const bool atLifetime = now - it->second->created >= lifetime_;
                if (atLifetime || now - it->second->lastUse >= idleTimeout_) {
                    if (atLifetime) expired_[it->first] = now;
                    idle.push_back(it->second);
                    released(it->second->peer);
                    dropTokens(*it->second);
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
        for (auto& session : idle) session->end(true);
        wait.lock();
    }
}

}  // namespace tvbase::web
