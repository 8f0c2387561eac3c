#include "model/TrailingDebounce.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <atomic>

namespace quindle {

struct TrailingDebounce::State : std::enable_shared_from_this<State> {
    State(boost::asio::any_io_executor executor, std::chrono::steady_clock::duration d,
          std::function<void()> f)
        : strand(boost::asio::make_strand(std::move(executor))), timer(strand), delay(d),
          fn(std::move(f)) {}

    boost::asio::strand<boost::asio::any_io_executor> strand;
    boost::asio::steady_timer timer;
    std::chrono::steady_clock::duration delay;
    std::function<void()> fn;
    // A timer that has already expired cannot be cancelled, so each arming gets a generation
    // number and only the newest one may run. Touched only on the strand.
    std::uint64_t generation = 0;
    std::atomic<bool> isPending{false};
};

TrailingDebounce::TrailingDebounce(boost::asio::any_io_executor executor,
                                   std::chrono::steady_clock::duration delay,
                                   std::function<void()> fn)
    : state_(std::make_shared<State>(std::move(executor), delay, std::move(fn))) {}

TrailingDebounce::~TrailingDebounce() {
    cancel();
}

void TrailingDebounce::trigger() {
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

void TrailingDebounce::cancel() {
    state_->isPending = false;
    boost::asio::post(state_->strand, [state = state_] {
        ++state->generation;
        state->timer.cancel();
    });
}

bool TrailingDebounce::pending() const {
    return state_->isPending;
}

}  // namespace quindle
