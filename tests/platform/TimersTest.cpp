#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/thread_pool.hpp>
#include <future>

#include "platform/Timers.h"

namespace quindle {
namespace {

using namespace std::chrono_literals;

TEST(AsioTimersTest, RunsAfterTheDelayAndForgetsCancelledRuns) {
    boost::asio::thread_pool pool(2);
    AsioTimers timers(pool.get_executor());
    std::atomic<int> cancelledRuns{0};
    std::promise<std::chrono::steady_clock::time_point> ran;

    const auto scheduledAt = std::chrono::steady_clock::now();
    const Timers::Id early = timers.schedule(20ms, [&] { ++cancelledRuns; });
    timers.schedule(80ms, [&] { ran.set_value(std::chrono::steady_clock::now()); });
    timers.cancel(early);
    timers.cancel(12345);  // unknown ids are ignored

    auto done = ran.get_future();
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
    EXPECT_GE(done.get() - scheduledAt, 80ms);
    // Timers fall due in order, so the cancelled one would have run before this one.
    EXPECT_EQ(cancelledRuns.load(), 0);
}

TEST(AsioTimersTest, DestructionForgetsRunsNotYetDue) {
    boost::asio::thread_pool pool(1);
    std::atomic<int> runs{0};
    {
        AsioTimers timers(pool.get_executor());
        timers.schedule(50ms, [&] { ++runs; });
    }
    // Another timer on the same pool, due after the forgotten one, marks when it would have run.
    AsioTimers later(pool.get_executor());
    std::promise<void> marker;
    later.schedule(150ms, [&] { marker.set_value(); });
    ASSERT_EQ(marker.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_EQ(runs.load(), 0);
}

}  // namespace
}  // namespace quindle
