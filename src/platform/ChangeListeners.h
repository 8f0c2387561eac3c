#pragma once

#include <cstdint>
#include <functional>
#include <map>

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

}  // namespace quindle
