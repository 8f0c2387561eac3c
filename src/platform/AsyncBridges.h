#pragma once

// The bridges between the program's coroutines and its other ways of running work: the
// blocking task pool, the main queue, and the main queue with a time limit. Everything above the
// transport awaits these instead of wrapping callbacks of its own.
//
// Three bridges live beside these, each next to the one thing it waits for, because that thing
// is not a function to run elsewhere:
// - StoreWriter::asyncWait (model/StoreWriter.h): the store's writer thread coalesces bursts of
//   edits into one write and completes every waiter of the tickets it covered, on the waiter's
//   own executor; a network thread awaits the write, it never performs it.
// - The exit of a child process (platform/linux/PosixProcessLauncher.cpp): awaited on its pidfd
//   through the reactor, so no thread is parked per running child.
// - CloudSyncService::GatedQueue (cloud/CloudSyncService.h): a main queue whose posts are
//   dropped once the service is closed, for work that may finish after the service is gone.
//   Its gate is also held while a step uses the store, so it stays beside the service.
//
// Work that nothing awaits but that must not reach an object after it has gone (a child's
// output for the tunnel, a capture thread's events for the recorder) goes through
// MainQueueGate (platform/MainQueueGate.h), shared by those services.

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "platform/MainQueue.h"

namespace quindle {

/// @brief Runs the blocking function @p fn on @p tasks (the task pool's executor, from the
/// caller's services) and resumes the awaiting coroutine on its own executor with the result
/// (or the exception @p fn threw).
template <typename Fn>
auto runBlocking(boost::asio::any_io_executor tasks, Fn fn)
    -> boost::asio::awaitable<std::invoke_result_t<Fn&>> {
    using Result = std::invoke_result_t<Fn&>;
    using Stored = std::conditional_t<std::is_void_v<Result>, bool, Result>;
    auto executor = co_await boost::asio::this_coro::executor;
    auto initiate = [executor, tasks = std::move(tasks), fn = std::move(fn)](auto handler) mutable {
        boost::asio::post(
            tasks, [executor, fn = std::move(fn), handler = std::move(handler)]() mutable {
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
                // destroyed under it; so the handler first waits until this thread is out of
                // post().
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
    std::optional<Stored> result =
        co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable),
                                             void(std::exception_ptr, std::optional<Stored>)>(
            std::move(initiate), boost::asio::use_awaitable);
    if constexpr (!std::is_void_v<Result>) {
        co_return std::move(*result);
    }
}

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
    // The completion holds the state weakly: a result that arrives after the waiting side (and
    // perhaps its event loop) has gone must not keep a timer of that loop alive.
    std::weak_ptr<State> weak = state;
    start([weak, executor](T value) {
        if (weak.expired()) {
            return;
        }
        // The result is handed over on the waiting side's own thread, where the timer lives.
        boost::asio::post(executor, [weak, value = std::move(value)]() mutable {
            if (auto waiting = weak.lock(); waiting && !waiting->expired) {
                waiting->value = std::move(value);
                waiting->timer.cancel();
            }
        });
    });
    boost::system::error_code ignored;
    co_await state->timer.async_wait(
        boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
    state->expired = true;
    co_return std::move(state->value);
}

/// @brief A result that one task produces and any number of coroutines await, each resuming on
/// its own executor; waiters that come after the result is set resume at once. Lets overlapping
/// operations share one piece of work (a token renewal) without holding a lock across it.
/// Thread-safe.
template <typename T>
class SharedResult {
  public:
    /// Sets the result and resumes every waiter. Only the first call counts.
    void set(T value) {
        std::list<Waiter> waiters;
        {
            std::lock_guard lock(mutex_);
            if (value_) {
                return;
            }
            value_.emplace(std::move(value));
            waiters.swap(waiters_);
        }
        for (auto& waiter : waiters) {
            std::move(waiter)(*value_);
        }
    }

    boost::asio::awaitable<T> wait() {
        auto executor = co_await boost::asio::this_coro::executor;
        auto initiate = [this, executor](auto completion) {
            using Handler = decltype(completion);
            // The completion handler is move-only; the list holds it behind a shared pointer.
            auto handler = std::make_shared<std::optional<Handler>>(std::move(completion));
            Waiter resume = [executor, handler](const T& value) {
                auto target = boost::asio::get_associated_executor(**handler, executor);
                boost::asio::post(target, [handler, value] {
                    Handler h = std::move(**handler);
                    handler->reset();
                    std::move(h)(value);
                });
            };
            std::unique_lock lock(mutex_);
            if (value_) {
                lock.unlock();
                resume(*value_);
                return;
            }
            waiters_.push_back(std::move(resume));
        };
        co_return co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable),
                                                       void(T)>(std::move(initiate),
                                                                boost::asio::use_awaitable);
    }

  private:
    using Waiter = std::function<void(const T&)>;
    std::mutex mutex_;
    std::optional<T> value_;
    std::list<Waiter> waiters_;
};

}  // namespace quindle
