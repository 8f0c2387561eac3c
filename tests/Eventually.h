#pragma once

#include <chrono>
#include <thread>

namespace quindle::test {

/// Checks @p condition every @p every until it holds or @p limit passes; true when it held.
/// For what has no event to wait on (another thread's state, a file, an external program's
/// answer): the condition must read what it checks with proper synchronisation. A generous
/// limit only guards against hanging; no test depends on how fast anything is.
template <typename Condition>
bool eventually(Condition&& condition, std::chrono::milliseconds limit = std::chrono::seconds(10),
                std::chrono::milliseconds every = std::chrono::milliseconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(every);
    }
    return true;
}

}  // namespace quindle::test
