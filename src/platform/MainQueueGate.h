#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/MainQueue.h"

namespace quindle {

/// @brief The main queue as seen by work that may be queued after the object it is for has
/// gone: a child process's callbacks, a capture thread, a background download.
///
/// post() queues the work while the gate is open, and the work runs only when the gate is still
/// open when its turn comes. The owner calls close() on the main queue as it is destroyed; from
/// then on nothing more is queued and nothing queued runs, so the work may use the owner freely.
/// Posting holds the gate's lock, so the main queue (which outlives the owner) cannot go away
/// in the middle of a post. Whoever posts holds the gate by shared pointer. Thread-safe.
///
/// It is not one of the bridges in AsyncBridges.h because nothing awaits it: what it carries
/// is fire-and-forget work whose only condition is that its target still exists.
class MainQueueGate : public std::enable_shared_from_this<MainQueueGate> {
  public:
    [[nodiscard]] static std::shared_ptr<MainQueueGate> open(MainQueue& queue) {
        return std::shared_ptr<MainQueueGate>(new MainQueueGate(queue));
    }

    /// Queues @p fn on the main queue unless the gate is closed (any thread).
    void post(std::function<void()> fn) {
        std::lock_guard lock(mutex_);
        if (queue_ == nullptr) {
            return;
        }
        queue_->post([gate = shared_from_this(), fn = std::move(fn)] {
            // On the main queue, where close() is also called: no race with it here.
            if (gate->isOpen()) {
                fn();
            }
        });
    }

    /// Main queue: drops everything queued and refuses what comes later.
    void close() {
        std::lock_guard lock(mutex_);
        queue_ = nullptr;
    }

    bool isOpen() const {
        std::lock_guard lock(mutex_);
        return queue_ != nullptr;
    }

  private:
    explicit MainQueueGate(MainQueue& queue) : queue_(&queue) {}

    mutable std::mutex mutex_;
    MainQueue* queue_;
};

}  // namespace quindle
