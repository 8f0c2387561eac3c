#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace quindle {

/// @brief Functions to call after an observable object has changed.
///
/// Main thread only, like the state it reports on. A listener may add or remove listeners,
/// itself included, while being notified; one removed during a notification is not called.
class ChangeListeners {
  public:
    using Id = std::uint64_t;

    Id add(std::function<void()> listener) {
        const Id id = nextId_++;
        listeners_.emplace(id, std::move(listener));
        return id;
    }

    void remove(Id id) { listeners_.erase(id); }

    void notify() {
        const auto snapshot = listeners_;
        for (const auto& [id, listener] : snapshot) {
            if (listeners_.count(id) != 0) {
                listener();
            }
        }
    }

  private:
    Id nextId_ = 1;
    std::map<Id, std::function<void()>> listeners_;
};

/// @brief The same for state that changes on any thread: listeners are added, removed and called
/// from any thread, each call on the thread that reports the change. A listener removed while
/// a notification is under way is not called after its removal; none is called with the lock
/// held, so a listener may add or remove listeners.
class SharedChangeListeners {
  public:
    using Id = ChangeListeners::Id;

    Id add(std::function<void()> listener) {
        std::lock_guard lock(mutex_);
        const Id id = nextId_++;
        listeners_.emplace(id, std::move(listener));
        return id;
    }

    void remove(Id id) {
        std::lock_guard lock(mutex_);
        listeners_.erase(id);
    }

    void notify() const {
        std::vector<Id> ids;
        {
            std::lock_guard lock(mutex_);
            for (const auto& entry : listeners_) {
                ids.push_back(entry.first);
            }
        }
        for (const Id id : ids) {
            std::function<void()> listener;
            {
                std::lock_guard lock(mutex_);
                auto it = listeners_.find(id);
                if (it == listeners_.end()) {
                    continue;
                }
                listener = it->second;
            }
            listener();
        }
    }

  private:
    mutable std::mutex mutex_;
    Id nextId_ = 1;
    std::map<Id, std::function<void()>> listeners_;
};

}  // namespace quindle
