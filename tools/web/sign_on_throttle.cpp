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

bool SignOnThrottle::begin(const std::string& address, const std::string& user, int* retryAfter,
                           Clock::duration patience) {
    std::unique_lock lock(mutex_);
    const auto until = Clock::now() + patience;
    for (;;) {
        // Looked up again after each wait: a finish may have dropped them.
        const auto now = Clock::now();
        Count& pair = pairs_[pairKey(address, user)];
        Count& byUser = users_[folded(user)];
        forgetOld(pair, now);
        forgetOld(byUser, now);
        const int waitFor = std::max(wait(pair, perPair_, now), wait(byUser, perUser_, now));
        if (waitFor == 0) {
            ++pair.pending;
            ++byUser.pending;
            bound(pairs_);
            bound(users_);
            return true;
        }
        // Full only because of guesses still out (a burst of sign-ons that may
        // all be right): their answers decide, so wait for them, within bounds.
        const bool onlyPending = static_cast<int>(pair.refusals.size()) < perPair_ &&
                                 static_cast<int>(byUser.refusals.size()) < perUser_;
        if (!onlyPending || now >= until) {
            *retryAfter = waitFor;
            return false;  // both entries hold a full count: nothing to tidy
        }
        settled_.wait_until(lock, until);
    }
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
