#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <future>

#include "FakeUploader.h"
#include "ManualSteadyClock.h"
#include "model/TrailingDebounce.h"

namespace quindle {
namespace {

using namespace std::chrono_literals;
using test::ManualSteadyClock;
using Debounce = BasicTrailingDebounce<ManualSteadyClock, ManualSteadyClock::WaitTraits>;

/// Returns once everything posted to @p pool before the call has run (one thread).
void drain(boost::asio::thread_pool& pool) {
    std::promise<void> done;
    boost::asio::post(pool, [&] { done.set_value(); });
    done.get_future().wait();
}

/// Shows that no timer due before @p horizon (from now) is left: a timer due at the horizon
/// fires only after every earlier one on the same one-thread pool has.
void passTimersDueBefore(boost::asio::thread_pool& pool, std::chrono::hours horizon) {
    std::promise<void> fired;
    Debounce sentinel(pool.get_executor(), horizon, [&] { fired.set_value(); });
    sentinel.trigger();
    drain(pool);
    ManualSteadyClock::advance(horizon);
    fired.get_future().wait();
}

TEST(TrailingDebounceTest, BurstLeadsToOneRunADelayAfterTheLastTrigger) {
    boost::asio::thread_pool pool(1);
    test::FakeUploader uploads;
    Debounce debounce(pool.get_executor(), 150ms, [&] { uploads.syncToCloud(); });

    for (int i = 0; i < 5; ++i) {
        debounce.trigger();
        drain(pool);  // armed
        ManualSteadyClock::advance(100ms);  // inside the quiet time
    }
    // 100 ms after the last trigger: nothing may have run, however long the machine took.
    EXPECT_TRUE(debounce.pending());
    EXPECT_EQ(uploads.uploadCount(), 0U);

    ManualSteadyClock::advance(50ms);
    ASSERT_EQ(uploads.waitForUploads(1, 5s).size(), 1U);
    EXPECT_FALSE(debounce.pending());

    // Nothing else follows, whatever time passes.
    passTimersDueBefore(pool, 1h);
    EXPECT_EQ(uploads.uploadCount(), 1U);
}

TEST(TrailingDebounceTest, CancelAndDestructionForgetThePendingRun) {
    boost::asio::thread_pool pool(1);
    test::FakeUploader uploads;
    {
        Debounce debounce(pool.get_executor(), 100ms, [&] { uploads.syncToCloud(); });
        debounce.trigger();
        debounce.cancel();
        EXPECT_FALSE(debounce.pending());
        Debounce second(pool.get_executor(), 100ms, [&] { uploads.syncToCloud(); });
        second.trigger();
        drain(pool);
    }
    passTimersDueBefore(pool, 1h);
    EXPECT_EQ(uploads.uploadCount(), 0U);
}

}  // namespace
}  // namespace quindle
