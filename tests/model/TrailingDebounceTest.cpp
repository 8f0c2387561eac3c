#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/thread_pool.hpp>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "ManualTimers.h"
#include "model/TrailingDebounce.h"

namespace quindle {
namespace {

using namespace std::chrono_literals;

TEST(TrailingDebounceTest, BurstLeadsToOneRunADelayAfterTheLastTrigger) {
    test::ManualTimers timers;
    int runs = 0;
    TrailingDebounce debounce(timers, 150ms, [&] { ++runs; });

    for (int i = 0; i < 5; ++i) {
        debounce.trigger();
        timers.advance(20ms);  // well inside the quiet time
    }
    EXPECT_TRUE(debounce.pending());
    EXPECT_EQ(timers.scheduledCount(), 1U) << "superseded timers were left armed";
    timers.advance(129ms);  // the last trigger was 20 ms ago
    EXPECT_EQ(runs, 0) << "ran before the quiet time after the last trigger had passed";
    timers.advance(1ms);
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(debounce.pending());

    timers.advance(1h);
    EXPECT_EQ(runs, 1) << "an earlier trigger of the burst ran as well";
}

TEST(TrailingDebounceTest, CancelAndDestructionForgetThePendingRun) {
    test::ManualTimers timers;
    int runs = 0;
    {
        TrailingDebounce debounce(timers, 100ms, [&] { ++runs; });
        debounce.trigger();
        debounce.cancel();
        EXPECT_FALSE(debounce.pending());
        timers.advance(1s);
        EXPECT_EQ(runs, 0);

        debounce.trigger();  // usable again after a cancel
        timers.advance(100ms);
        EXPECT_EQ(runs, 1);

        TrailingDebounce second(timers, 100ms, [&] { ++runs; });
        second.trigger();
    }
    timers.advance(1s);
    EXPECT_EQ(runs, 1);
}

TEST(TrailingDebounceTest, TriggerFromTheRunSchedulesAnotherOne) {
    test::ManualTimers timers;
    std::vector<int> runs;
    std::unique_ptr<TrailingDebounce> debounce;
    debounce = std::make_unique<TrailingDebounce>(timers, 100ms, [&] {
        runs.push_back(static_cast<int>(runs.size()));
        if (runs.size() == 1) {
            debounce->trigger();  // something changed while the run was under way
        }
    });
    debounce->trigger();
    timers.advance(100ms);
    EXPECT_EQ(runs.size(), 1U);
    EXPECT_TRUE(debounce->pending());
    timers.advance(100ms);
    EXPECT_EQ(runs.size(), 2U);
    EXPECT_FALSE(debounce->pending());
}

TEST(TrailingDebounceTest, ARunThatThrowsLeavesTheDebounceUsableAndDestructible) {
    test::ManualTimers timers;
    int runs = 0;
    auto debounce = std::make_unique<TrailingDebounce>(timers, 10ms, [&] {
        ++runs;
        throw std::runtime_error("upload failed");
    });
    debounce->trigger();
    EXPECT_THROW(timers.advance(10ms), std::runtime_error);
    EXPECT_FALSE(debounce->pending());
    debounce->trigger();
    EXPECT_THROW(timers.advance(10ms), std::runtime_error);
    EXPECT_EQ(runs, 2);
    debounce.reset();  // returns: the failed run was not left marked as under way
}

// On real timers: the run happens on the executor, and destruction waits for a run under way
// (the function may use what its owner is about to destroy).
TEST(TrailingDebounceTest, DestructionWaitsForARunUnderWay) {
    boost::asio::thread_pool pool(2);
    AsioTimers timers(pool.get_executor());
    std::promise<void> started;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::mutex orderMutex;
    std::vector<std::string> order;
    const auto note = [&](std::string what) {
        std::lock_guard lock(orderMutex);
        order.push_back(std::move(what));
    };

    auto debounce = std::make_unique<TrailingDebounce>(timers, 1ms, [&] {
        started.set_value();
        released.wait();
        note("run finished");
    });
    debounce->trigger();
    started.get_future().wait();

    std::atomic<bool> destroying{false};
    std::thread destroyer([&] {
        destroying = true;
        debounce.reset();
        note("destroyed");
    });
    while (!destroying) {
        std::this_thread::yield();
    }
    // Proves an absence: a destructor that did not wait for the run would return in this time.
    std::this_thread::sleep_for(50ms);
    release.set_value();
    destroyer.join();
    EXPECT_EQ(order, (std::vector<std::string>{"run finished", "destroyed"}));
}

}  // namespace
}  // namespace quindle
