#pragma once

#include <functional>
#include <memory>

#include "platform/MainQueue.h"
#include "platform/Timers.h"

namespace quindle {

/// @brief Runs @p fn on the main queue after @p delay, with what @p owner points to, unless
/// the owner is gone by then. Sources use it so that a timer never outlives them.
template <typename Owner>
Timers::Id afterOnMainQueue(Timers& timers, MainQueue& mainQueue, Timers::Duration delay,
                            std::weak_ptr<Owner> owner, std::function<void(Owner&)> fn) {
    return timers.schedule(delay, [&mainQueue, owner = std::move(owner), fn = std::move(fn)] {
        mainQueue.post([owner, fn] {
            if (auto alive = owner.lock()) {
                fn(*alive);
            }
        });
    });
}

/// The delay before retry number @p failures (1 for the first): @p first, doubling, at most
/// @p longest.
inline Timers::Duration backOff(int failures, Timers::Duration first, Timers::Duration longest) {
    Timers::Duration delay = first;
    for (int i = 1; i < failures && delay < longest; ++i) {
        delay *= 2;
    }
    return delay < longest ? delay : longest;
}

}  // namespace quindle
