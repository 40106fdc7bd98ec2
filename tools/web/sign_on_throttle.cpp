#include "sign_on_throttle.h"

#include <algorithm>

namespace tvbase::web {

namespace {
// The most entries a table keeps: past it, the oldest idle ones go.
constexpr size_t kMaxEntries = 4096;

// User names are compared as a server that ignores case would.
std::string folded(const std::string& user) {
    std::string out = user;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}
}  // namespace

std::string SignOnThrottle::pairKey(const std::string& address, const std::string& user) {
    return address + '\n' + folded(user);
}

void SignOnThrottle::forgetOld(Count& count, Clock::time_point now) const {
    auto& times = count.refusals;
    times.erase(times.begin(), std::find_if(times.begin(), times.end(),
                                            [&](auto t) { return now - t < window_; }));
}

int SignOnThrottle::wait(const Count& count, int limit, Clock::time_point now) const {
    const int used = static_cast<int>(count.refusals.size()) + count.pending;
    if (used < limit) return 0;
    // Full of guesses still out: their answers come within the server's time-out,
    // so a second is a fair hint.
    if (count.refusals.empty()) return 1;
    // The place frees when enough of the oldest refusals leave the window.
    const size_t index = std::min(count.refusals.size() - 1, static_cast<size_t>(used - limit));
    const auto left = window_ - (now - count.refusals[index]);
    return std::max<int>(1, static_cast<int>(std::chrono::ceil<std::chrono::seconds>(left).count()));
}

void SignOnThrottle::bound(Table& table) {
    for (auto it = table.begin(); table.size() > kMaxEntries && it != table.end();) {
        if (it->second.pending == 0)
            it = table.erase(it);
        else
            ++it;
    }
}

bool SignOnThrottle::begin(const std::string& address, const std::string& user,
                           std::chrono::milliseconds maxWait, int* retryAfter) {
    std::unique_lock lock(mutex_);
    const std::string pairName = pairKey(address, user);
    const std::string userName = folded(user);
    const auto deadline = Clock::now() + maxWait;
    for (;;) {
        const auto now = Clock::now();
        // Looked up afresh each round: while this one waits, another may have
        // tidied the entries away.
        Count& pair = pairs_[pairName];
        Count& byUser = users_[userName];
        forgetOld(pair, now);
        forgetOld(byUser, now);
        const int refused = std::max(wait(Count{pair.refusals, 0}, perPair_, now),
                                     wait(Count{byUser.refusals, 0}, perUser_, now));
        if (refused > 0) {
            *retryAfter = refused;
            tidy(pairs_, pairName);
            tidy(users_, userName);
            return false;
        }
        if (wait(pair, perPair_, now) == 0 && wait(byUser, perUser_, now) == 0) {
            ++pair.pending;
            ++byUser.pending;
            bound(pairs_);
            bound(users_);
            return true;
        }
        // Full only with guesses still out: their answers decide whether this
        // one may go, so it waits for them rather than be refused for sign-ons
        // that may yet succeed.
        if (now >= deadline || settled_.wait_until(lock, deadline) == std::cv_status::timeout) {
            if (Clock::now() < deadline) continue;
            *retryAfter = 1;
            tidy(pairs_, pairName);
            tidy(users_, userName);
            return false;
        }
    }
}

void SignOnThrottle::tidy(Table& table, const std::string& key) {
    const auto it = table.find(key);
    if (it != table.end() && it->second.pending == 0 && it->second.refusals.empty())
        table.erase(it);
}

void SignOnThrottle::finish(const std::string& address, const std::string& user,
                            Outcome outcome) {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    const auto settle = [&](Table& table, const std::string& key, int limit, bool forget) {
        const auto it = table.find(key);
        if (it == table.end()) return;
        Count& count = it->second;
        --count.pending;
        if (outcome == Outcome::refused) {
            count.refusals.push_back(now);
            // Only the newest `limit` matter for the wait.
            if (count.refusals.size() > static_cast<size_t>(limit))
                count.refusals.erase(count.refusals.begin());
        }
        if (forget) count.refusals.clear();
        if (count.pending == 0 && count.refusals.empty()) table.erase(it);
    };
    settle(pairs_, pairKey(address, user), perPair_, outcome == Outcome::accepted);
    settle(users_, folded(user), perUser_, false);
    settled_.notify_all();
}

}  // namespace tvbase::web
