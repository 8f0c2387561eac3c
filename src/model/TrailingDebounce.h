#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "platform/Timers.h"

namespace quindle {

/// @brief Runs a function once, @p delay after the last of a burst of trigger() calls.
///
/// trigger() and cancel() are thread-safe and may be called from the function itself. Runs never
/// overlap. Destroying the debounce forgets a pending run and waits for one under way, so it must
/// not be destroyed from inside the function.
class TrailingDebounce {
  public:
    /// Runs the function through @p timers, which must outlive the debounce.
    TrailingDebounce(Timers& timers, Timers::Duration delay, std::function<void()> fn);
    ~TrailingDebounce();
    TrailingDebounce(const TrailingDebounce&) = delete;
    TrailingDebounce& operator=(const TrailingDebounce&) = delete;

    /// Forgets any pending run and schedules a new one @p delay from now.
    void trigger();
    /// Forgets any pending run.
    void cancel();
    /// True between a trigger() and the run (or cancel) it leads to.
    bool pending() const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace quindle
