#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/wait_traits.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace quindle {

/// @brief Runs a function once, @p delay after the last of a burst of trigger() calls.
///
/// trigger() and cancel() are thread-safe. The function runs on the given executor. Destroying
/// the debounce cancels a pending run. @p TimerClock and @p WaitTraits are the timer's (tests
/// use a clock they move by hand).
template <typename TimerClock = std::chrono::steady_clock,
          typename WaitTraits = boost::asio::wait_traits<TimerClock>>
class BasicTrailingDebounce {
public:
    BasicTrailingDebounce(boost::asio::any_io_executor executor,
                          typename TimerClock::duration delay, std::function<void()> fn)
        : state_(std::make_shared<State>(std::move(executor), delay, std::move(fn))) {}
    ~BasicTrailingDebounce() { cancel(); }
    BasicTrailingDebounce(const BasicTrailingDebounce&) = delete;
    BasicTrailingDebounce& operator=(const BasicTrailingDebounce&) = delete;

    /// Forgets any pending run and schedules a new one @p delay from now.
    void trigger() {
        state_->isPending = true;
        boost::asio::post(state_->strand, [state = state_] {
            const std::uint64_t mine = ++state->generation;
            state->timer.expires_after(state->delay);
            state->timer.async_wait([state, mine](const boost::system::error_code& ec) {
                if (ec || mine != state->generation) {
                    return;
                }
                state->isPending = false;
                state->fn();
            });
        });
    }

    /// Forgets any pending run.
    void cancel() {
        state_->isPending = false;
        boost::asio::post(state_->strand, [state = state_] {
            ++state->generation;
            state->timer.cancel();
        });
    }

    /// True between a trigger() and the run (or cancel) it leads to.
    bool pending() const { return state_->isPending; }

private:
    // Shared with the handlers, which may run after the debounce is gone.
    struct State {
        State(boost::asio::any_io_executor executor, typename TimerClock::duration d,
              std::function<void()> f)
            : strand(boost::asio::make_strand(std::move(executor))), timer(strand), delay(d),
              fn(std::move(f)) {}

        boost::asio::strand<boost::asio::any_io_executor> strand;
        boost::asio::basic_waitable_timer<TimerClock, WaitTraits,
                                          boost::asio::strand<boost::asio::any_io_executor>>
            timer;
        typename TimerClock::duration delay;
        std::function<void()> fn;
        // A timer that has already expired cannot be cancelled, so each arming gets a
        // generation number and only the newest one may run. Touched only on the strand.
        std::uint64_t generation = 0;
        std::atomic<bool> isPending{false};
    };
    std::shared_ptr<State> state_;
};

using TrailingDebounce = BasicTrailingDebounce<>;

}  // namespace quindle
