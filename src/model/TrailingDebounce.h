#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <functional>
#include <memory>

namespace quindle {

/// @brief Runs a function once, @p delay after the last of a burst of trigger() calls.
///
/// trigger() and cancel() are thread-safe. The function runs on the given executor. Destroying
/// the debounce cancels a pending run.
class TrailingDebounce {
public:
    TrailingDebounce(boost::asio::any_io_executor executor, std::chrono::steady_clock::duration delay,
                     std::function<void()> fn);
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
