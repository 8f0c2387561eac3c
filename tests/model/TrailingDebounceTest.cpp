#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>
#include <thread>

#include "FakeUploader.h"
#include "model/TrailingDebounce.h"

namespace quindle {
namespace {

using namespace std::chrono_literals;

TEST(TrailingDebounceTest, BurstLeadsToOneRunADelayAfterTheLastTrigger) {
    boost::asio::thread_pool pool(2);
    test::FakeUploader uploads;
    TrailingDebounce debounce(pool.get_executor(), 150ms, [&] { uploads.syncToCloud(); });

    auto lastTrigger = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i) {
        debounce.trigger();
        lastTrigger = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(50ms);  // well inside the quiet time
    }
    EXPECT_TRUE(debounce.pending());
    const auto runs = uploads.waitForUploads(1, 5s);
    ASSERT_EQ(runs.size(), 1U);
    EXPECT_GE(runs[0] - lastTrigger, 150ms);
    EXPECT_FALSE(debounce.pending());

    // Nothing else follows.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(uploads.uploadCount(), 1U);
}

TEST(TrailingDebounceTest, CancelAndDestructionForgetThePendingRun) {
    boost::asio::thread_pool pool(1);
    test::FakeUploader uploads;
    {
        TrailingDebounce debounce(pool.get_executor(), 100ms, [&] { uploads.syncToCloud(); });
        debounce.trigger();
        debounce.cancel();
        EXPECT_FALSE(debounce.pending());
        TrailingDebounce second(pool.get_executor(), 100ms, [&] { uploads.syncToCloud(); });
        second.trigger();
    }
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(uploads.uploadCount(), 0U);
}

}  // namespace
}  // namespace quindle
