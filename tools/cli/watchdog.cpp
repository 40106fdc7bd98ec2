/*
 * Runs a callback on its own thread when a deadline passes before being withdrawn. Callers only
 * change flags under the mutex and signal; the loop in run() reads them again after each wake-up.
 */
#include "watchdog.h"

namespace tvbase::cli {

Watchdog::Watchdog(std::function<void()> expired)
    : expired_(std::move(expired)), thread_([this] { run(); }) {}

Watchdog::~Watchdog() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void Watchdog::arm(std::chrono::milliseconds limit) {
    {
        std::lock_guard lock(mutex_);
        armed_ = true;
        deadline_ = std::chrono::steady_clock::now() + limit;
    }
    changed_.notify_all();
}

void Watchdog::disarm() {
    {
        std::lock_guard lock(mutex_);
        armed_ = false;
    }
    changed_.notify_all();
}

void Watchdog::run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (!armed_) {
            changed_.wait(lock);
            continue;
        }
        // A signal or an early wake-up fires nothing: the loop starts over with the current flags
        // and deadline.
        if (changed_.wait_until(lock, deadline_) == std::cv_status::timeout && armed_ &&
            !stopping_ && std::chrono::steady_clock::now() >= deadline_) {
            armed_ = false;
            // Released so that the callback can call arm() or disarm() without deadlock.
            lock.unlock();
            expired_();
            lock.lock();
        }
    }
}

}  // namespace tvbase::cli
