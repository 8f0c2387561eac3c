#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Eventually.h"
#include "platform/BackgroundWriter.h"

namespace quindle {
namespace {

using test::eventually;
using namespace std::chrono_literals;

/// A sink whose text the test thread may read while the writer's thread appends to it.
class SharedText {
  public:
    BackgroundWriter::Sink sink() {
        return [this](std::string_view chunk) {
            std::lock_guard lock(mutex_);
            text_.append(chunk);
        };
    }
    std::string text() {
        std::lock_guard lock(mutex_);
        return text_;
    }

  private:
    std::mutex mutex_;
    std::string text_;
};

/// A writer whose thread has written a first line and gone back to sleep.
void writeFirstLine(BackgroundWriter& writer, SharedText& out) {
    writer.append("first\n");
    ASSERT_TRUE(eventually([&] { return out.text() == "first\n"; }));
    // After its sink returns the thread only takes a lock to fall asleep.
    std::this_thread::sleep_for(100ms);
}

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

TEST(BackgroundWriterTest, AHoldKeepsTheWriterAsleepUntilItEnds) {
    SharedText out;
    BackgroundWriter writer(out.sink(), 20ms);
    writeFirstLine(writer, out);
    {
        BackgroundWriter::WakeHold hold;
        writer.append("held\n");
        // Woken, the writer would write within one period (20 ms); ten pass without it.
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(out.text(), "first\n");
    }
    EXPECT_TRUE(eventually([&] { return out.text() == "first\nheld\n"; })) << out.text();
}

TEST(BackgroundWriterTest, HoldsLastingLongerThanAPeriodHoldNothingBack) {
    SharedText out;
    BackgroundWriter writer(out.sink(), 20ms);
    writeFirstLine(writer, out);
    BackgroundWriter::WakeHold first;
    writer.append("a\n");
    std::this_thread::sleep_for(60ms);
    // Another hold starting after the period wakes the writer, and so does another line.
    BackgroundWriter::WakeHold second;
    EXPECT_TRUE(eventually([&] { return out.text() == "first\na\n"; })) << out.text();
    std::this_thread::sleep_for(100ms);  // asleep again
    writer.append("b\n");
    EXPECT_TRUE(eventually([&] { return out.text() == "first\na\nb\n"; })) << out.text();
}

TEST(BackgroundWriterTest, AWriterDestroyedDuringAHoldWritesItsTextAndTheOthersWakeAfter) {
    SharedText kept;
    SharedText gone;
    BackgroundWriter writer(kept.sink(), 20ms);
    auto shortLived = std::make_unique<BackgroundWriter>(gone.sink(), 20ms);
    writeFirstLine(writer, kept);
    writeFirstLine(*shortLived, gone);
    {
        BackgroundWriter::WakeHold hold;
        writer.append("kept\n");
        shortLived->append("last\n");
        // Destroyed while its wake is owed: it writes what it has and is not woken later.
        shortLived.reset();
        EXPECT_EQ(gone.text(), "first\nlast\n");
        EXPECT_EQ(kept.text(), "first\n");
    }
    EXPECT_TRUE(eventually([&] { return kept.text() == "first\nkept\n"; })) << kept.text();
}

}  // namespace
}  // namespace quindle
