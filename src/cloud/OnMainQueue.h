#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "platform/MainQueue.h"

namespace quindle {

/// @brief Runs @p fn on the main queue and resumes the awaiting coroutine on its own executor
/// once it has run (rethrowing what @p fn threw). The coroutine never blocks a thread meanwhile.
template <typename Fn>
boost::asio::awaitable<void> onMainQueue(MainQueue& queue, Fn fn) {
    auto executor = co_await boost::asio::this_coro::executor;
    auto initiate = [&queue, executor, fn = std::move(fn)](auto completion) mutable {
        using Handler = decltype(completion);
        // MainQueue takes copyable functions; the completion handler is move-only.
        struct Pending {
            Fn fn;
            std::optional<Handler> handler;
        };
        auto pending = std::make_shared<Pending>(Pending{std::move(fn), std::move(completion)});
        queue.post([executor, pending] {
            std::exception_ptr error;
            try {
                pending->fn();
            } catch (...) {
                error = std::current_exception();
            }
            auto target = boost::asio::get_associated_executor(*pending->handler, executor);
            boost::asio::post(target, [pending, error]() mutable {
                Handler handler = std::move(*pending->handler);
                pending->handler.reset();
                std::move(handler)(error);
            });
        });
    };
    co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable),
                                         void(std::exception_ptr)>(std::move(initiate),
                                                                   boost::asio::use_awaitable);
}

}  // namespace quindle
