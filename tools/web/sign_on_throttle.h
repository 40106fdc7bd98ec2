// Refused passwords within a sliding window, counted by (address, user) and by
// user: a user name that is guessed at too often, from one address or from
// many, waits until its oldest refusal leaves the window, while guesses at
// other names from the same address change nothing for it.
//
// A guess takes its place before it goes to the server and gives it back at
// its end, so that guesses sent at once are checked against the limit together:
// never more go to the server than the limit leaves room for. One that finds
// the places taken by guesses still out waits for their answers (right
// passwords free their places), within a bound.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tvbase::web {

class SignOnThrottle {
  public:
    enum class Outcome {
        accepted,    // signed on: the (address, user) refusals are forgotten
        refused,     // the server refused the password: counts
        notChecked,  // no password was checked (no connection, a time-out, ...)
    };

    SignOnThrottle(int perAddressAndUser, int perUser, std::chrono::seconds window)
        : perPair_(perAddressAndUser), perUser_(perUser), window_(window) {}

    // true when a guess for user from address may go to the server; it then
    // holds a place until finish. false with the seconds to wait: at once when
    // refusals fill the limit, after maxWait when guesses still out do.
    bool begin(const std::string& address, const std::string& user,
               std::chrono::milliseconds maxWait, int* retryAfter);
    void finish(const std::string& address, const std::string& user, Outcome outcome);

  private:
    using Clock = std::chrono::steady_clock;
    struct Count {
        std::vector<Clock::time_point> refusals;  // oldest first
        int pending = 0;
    };
    using Table = std::map<std::string, Count>;

    void forgetOld(Count& count, Clock::time_point now) const;
    // Seconds until count has room below limit; 0 when it has room now.
    int wait(const Count& count, int limit, Clock::time_point now) const;
    void bound(Table& table);
    void tidy(Table& table, const std::string& key);  // drops an entry that holds nothing
    static std::string pairKey(const std::string& address, const std::string& user);

    const int perPair_;
    const int perUser_;
    const std::chrono::seconds window_;
    std::mutex mutex_;
    std::condition_variable settled_;  // a guess has finished
    Table pairs_;
    Table users_;
};

}  // namespace tvbase::web
