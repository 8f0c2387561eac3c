#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "platform/MainQueue.h"

namespace quindle {

/// @brief One subscriber's hold on a watcher: destroying it ends the subscription.
class WatchSubscription {
  public:
    explicit WatchSubscription(std::function<void()> end) : end_(std::move(end)) {}
    ~WatchSubscription() {
        if (end_) {
            end_();
        }
    }
    WatchSubscription(const WatchSubscription&) = delete;
    WatchSubscription& operator=(const WatchSubscription&) = delete;

  private:
    std::function<void()> end_;
};

/// @brief The subscribers of one watcher and the last status it published, on the main queue.
///
/// A watcher reads its status on a thread of its own and posts each reading here with the
/// round it was taken in; a reading from an earlier round (the connection the watcher dropped
/// when its last subscriber left) is ignored. Equal statuses in a row are published once.
template <typename Status>
class StatusFanout {
  public:
    using Listener = std::function<void(const Status&)>;
    using Id = std::uint64_t;

    /// Adds @p listener and hands it the latest status, if there is one.
    Id add(Listener listener) {
        const Id id = nextId_++;
        auto& stored = listeners_.emplace(id, std::move(listener)).first->second;
        if (latest_) {
            const Status now = *latest_;
            stored(now);
        }
        return id;
    }

    /// Removes a listener; true when none is left.
    bool remove(Id id) {
        listeners_.erase(id);
        return listeners_.empty();
    }

    [[nodiscard]] std::size_t size() const { return listeners_.size(); }

    /// Starts a new round: the latest status and readings still on their way are forgotten.
    [[nodiscard]] std::uint64_t newRound() {
        latest_.reset();
        return ++round_;
    }

    void publish(std::uint64_t round, const Status& status) {
        if (round != round_ || (latest_ && *latest_ == status)) {
            return;
        }
        latest_ = status;
        const auto snapshot = listeners_;
        for (const auto& [id, listener] : snapshot) {
            if (listeners_.count(id) != 0) {
                listener(status);
            }
        }
    }

  private:
    Id nextId_ = 1;
    std::uint64_t round_ = 0;
    std::optional<Status> latest_;
    std::map<Id, Listener> listeners_;
};

/// Hands @p status, read in @p round on a watcher's own thread, to @p fanout on the main queue,
/// unless the fanout is gone by then.
template <typename Status>
void publishOnMainQueue(MainQueue& mainQueue, const std::shared_ptr<StatusFanout<Status>>& fanout,
                        std::uint64_t round, Status status) {
    mainQueue.post([fanout = std::weak_ptr(fanout), round, status = std::move(status)] {
        if (auto alive = fanout.lock()) {
            alive->publish(round, status);
        }
    });
}

}  // namespace quindle
