#pragma once

#include <chrono>

#include "platform/AsioMainQueue.h"

namespace quindle::test {

/// Runs the main queue until @p done holds or @p limit passes; true when it held. A generous
/// limit only guards against hanging: no test depends on how fast anything is.
template <typename Predicate>
bool runUntil(AsioMainQueue& queue, Predicate done,
              std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        if (queue.context().stopped()) {
            queue.context().restart();
        }
        queue.context().run_one_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace quindle::test
