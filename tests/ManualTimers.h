#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "platform/Timers.h"

namespace quindle::test {

/// Timers on a clock that moves only when a test calls advance(); the due functions run inside
/// advance(), on the test's thread, in the order they fall due.
class ManualTimers final : public Timers {
  public:
    Id schedule(Duration delay, std::function<void()> fn) override {
        std::lock_guard lock(mutex_);
        const Id id = ++lastId_;
        due_.emplace(std::pair{now_ + delay, id}, std::move(fn));
        return id;
    }

    void cancel(Id id) override {
        std::lock_guard lock(mutex_);
        std::erase_if(due_, [id](const auto& entry) { return entry.first.second == id; });
    }

    /// Moves the clock forward, running everything that falls due on the way (including what
    /// those functions schedule within the step).
    void advance(Duration by) {
        std::unique_lock lock(mutex_);
        const Duration target = now_ + by;
        while (!due_.empty() && due_.begin()->first.first <= target) {
            auto next = due_.extract(due_.begin());
            now_ = next.key().first;
            lock.unlock();
            next.mapped()();
            lock.lock();
        }
        now_ = target;
    }

    std::size_t scheduledCount() const {
        std::lock_guard lock(mutex_);
        return due_.size();
    }

  private:
    mutable std::mutex mutex_;
    Duration now_{};
    Id lastId_ = 0;
    std::map<std::pair<Duration, Id>, std::function<void()>> due_;
};

}  // namespace quindle::test
