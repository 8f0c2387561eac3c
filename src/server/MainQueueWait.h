#pragma once

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quindle {

/// @brief Asks the main queue for a result and waits for it at most @p limit, without blocking
/// the awaiting thread. @p start queues the work and hands it the completion to call (from any
/// thread). A result that arrives after the limit is dropped.
template <typename T>
boost::asio::awaitable<std::optional<T>> awaitMainQueue(
    std::function<void(std::function<void(T)>)> start, std::chrono::milliseconds limit) {
    struct State {
        explicit State(boost::asio::any_io_executor executor) : timer(std::move(executor)) {}
        boost::asio::steady_timer timer;
        std::optional<T> value;
        bool expired = false;
    };
    auto executor = co_await boost::asio::this_coro::executor;
    auto state = std::make_shared<State>(executor);
    state->timer.expires_after(limit);
    start([state, executor](T value) {
        // The result is handed over on the waiting side's own thread, where the timer lives.
        boost::asio::post(executor, [state, value = std::move(value)]() mutable {
            if (!state->expired) {
                state->value = std::move(value);
                state->timer.cancel();
            }
        });
    });
    boost::system::error_code ignored;
    co_await state->timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
    state->expired = true;
    co_return std::move(state->value);
}

}  // namespace quindle
