#pragma once

#include <boost/asio/async_result.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "platform/TaskPool.h"

namespace quindle {

/// @brief Runs the blocking function @p fn on the task pool and resumes the awaiting coroutine
/// on its own executor with the result (or the exception @p fn threw).
template <typename Fn>
auto runBlocking(Fn fn) -> boost::asio::awaitable<std::invoke_result_t<Fn&>> {
    using Result = std::invoke_result_t<Fn&>;
    using Stored = std::conditional_t<std::is_void_v<Result>, bool, Result>;
    auto executor = co_await boost::asio::this_coro::executor;
    auto initiate = [executor, fn = std::move(fn)](auto handler) mutable {
        boost::asio::post(taskPool(), [executor, fn = std::move(fn),
                                       handler = std::move(handler)]() mutable {
            std::exception_ptr error;
            std::optional<Stored> value;
            try {
                if constexpr (std::is_void_v<Result>) {
                    fn();
                    value.emplace(true);
                } else {
                    value.emplace(fn());
                }
            } catch (...) {
                error = std::current_exception();
            }
            auto target = boost::asio::get_associated_executor(handler, executor);
            // post() may still be waking the target's thread after the handler has started
            // there, and an io_context destroyed as soon as its work is done would be
            // destroyed under it; so the handler first waits until this thread is out of post().
            auto posted = std::make_shared<std::atomic<bool>>(false);
            boost::asio::post(target, [handler = std::move(handler), error = std::move(error),
                                       value = std::move(value), posted]() mutable {
                posted->wait(false, std::memory_order_acquire);
                handler(std::move(error), std::move(value));
            });
            posted->store(true, std::memory_order_release);
            posted->notify_one();
        });
    };
    std::optional<Stored> result = co_await boost::asio::async_initiate<
        decltype(boost::asio::use_awaitable), void(std::exception_ptr, std::optional<Stored>)>(
        std::move(initiate), boost::asio::use_awaitable);
    if constexpr (!std::is_void_v<Result>) {
        co_return std::move(*result);
    }
}

}  // namespace quindle
