#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/BackgroundWriter.h"

namespace quindle {
namespace {

TEST(BackgroundWriterTest, EveryLineArrivesOnceAndInOrderPerThread) {
    std::string written;  // only the sink touches it, one call at a time
    {
        BackgroundWriter writer([&](std::string_view chunk) { written.append(chunk); },
                                std::chrono::milliseconds(5));
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&writer, t] {
                for (int i = 0; i < 2000; ++i) {
                    writer.append(std::to_string(t) + ":" + std::to_string(i) + "\n");
                }
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
    }  // destruction writes the rest
    std::vector<int> next(4, 0);
    std::size_t start = 0;
    while (start < written.size()) {
        const auto end = written.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        const std::string line = written.substr(start, end - start);
        const int thread = line[0] - '0';
        ASSERT_EQ(line.substr(2), std::to_string(next[thread])) << "thread " << thread;
        ++next[thread];
        start = end + 1;
    }
    EXPECT_EQ(next, std::vector<int>(4, 2000));
}

TEST(BackgroundWriterTest, FlushWritesEverythingAppendedSoFar) {
    std::string written;
    BackgroundWriter writer([&](std::string_view chunk) { written.append(chunk); },
                            std::chrono::hours(1));
    writer.append("one\n");
    writer.append("two\n");
    writer.flush();
    EXPECT_EQ(written, "one\ntwo\n");
}

TEST(BackgroundWriterTest, AStalledSinkBoundsTheBacklogAndReportsWhatWasDropped) {
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::string written;
    bool first = true;
    BackgroundWriter writer(
        [&](std::string_view chunk) {
            if (first) {
                first = false;
                entered.set_value();
                released.wait();  // a reader that stopped reading
            }
            written.append(chunk);
        },
        std::chrono::milliseconds(1));
    writer.append("stuck\n");
    entered.get_future().wait();
    const std::string block(1024 * 1024, 'x');
    for (int i = 0; i < 6; ++i) {
        writer.append(block);
    }
    release.set_value();
    writer.flush();
    writer.flush();  // the writer's own batch may have been in flight during the first
    EXPECT_LE(written.size(), BackgroundWriter::kMaxPendingBytes + 100);
    EXPECT_NE(written.find("[2097152 bytes of log output dropped]\n"), std::string::npos);
}

}  // namespace
}  // namespace quindle
