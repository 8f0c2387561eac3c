#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "model/StoreWriter.h"

namespace quindle {
namespace {

/// Records every write; the first one waits until the test lets it go.
struct RecordingDisk {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<std::string, std::string>> writes;  // file name, bytes
    bool holdFirst = false;
    bool holding = false;
    std::error_code failWith;

    StoreWriter::WriteFile layer() {
        return [this](const std::filesystem::path& file, std::string_view bytes) {
            std::unique_lock lock(mutex);
            if (holdFirst && writes.empty()) {
                holding = true;
                changed.notify_all();
                changed.wait(lock, [&] { return !holdFirst; });
            }
            writes.emplace_back(file.filename().string(), std::string(bytes));
            return failWith;
        };
    }
    void waitUntilHolding() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return holding; });
    }
    void release() {
        std::lock_guard lock(mutex);
        holdFirst = false;
        changed.notify_all();
    }
};

auto text(std::string value) {
    return [value = std::move(value)] { return value; };
}

TEST(StoreWriterTest, VersionsQueuedDuringAWriteCoalesceIntoTheNewestPerFile) {
    RecordingDisk disk;
    disk.holdFirst = true;
    StoreWriter writer(disk.layer());
    const auto first = writer.submit("/x/a.json", text("a1"));
    disk.waitUntilHolding();
    const auto a2 = writer.submit("/x/a.json", text("a2"));
    const auto b1 = writer.submit("/x/b.json", text("b1"));
    const auto a3 = writer.submit("/x/a.json", text("a3"));
    disk.release();
    for (const auto& ticket : {first, a2, b1, a3}) {
        EXPECT_FALSE(writer.wait(ticket));
    }
    std::lock_guard lock(disk.mutex);
    using W = std::pair<std::string, std::string>;
    EXPECT_EQ(disk.writes, (std::vector<W>{{"a.json", "a1"}, {"a.json", "a3"}, {"b.json", "b1"}}));
}

TEST(StoreWriterTest, FailuresReachEveryWaiterAndTheObserver) {
    RecordingDisk disk;
    disk.failWith = std::make_error_code(std::errc::no_space_on_device);
    StoreWriter writer(disk.layer());
    std::mutex mutex;
    std::vector<std::error_code> observed;
    writer.setObserver([&](const std::filesystem::path&, std::error_code error) {
        std::lock_guard lock(mutex);
        observed.push_back(error);
    });
    EXPECT_EQ(writer.wait(writer.submit("/x/a.json", text("a"))), disk.failWith);
    // An encoder that throws is a failed write too, not an empty file.
    const auto broken = writer.submit(
        "/x/b.json", []() -> std::string { throw std::runtime_error("cannot encode"); });
    EXPECT_EQ(writer.wait(broken), std::make_error_code(std::errc::invalid_argument));
    writer.drain();
    std::lock_guard lock(mutex);
    EXPECT_EQ(observed.size(), 2U);
    std::lock_guard diskLock(disk.mutex);
    EXPECT_EQ(disk.writes.size(), 1U) << "nothing written for the version that did not encode";
}

TEST(StoreWriterTest, AnAwaitingCoroutineResumesOnItsOwnThread) {
    RecordingDisk disk;
    disk.holdFirst = true;
    StoreWriter writer(disk.layer());
    boost::asio::io_context context;
    std::thread::id resumedOn;
    std::optional<SaveResult> result;
    const auto ticket = writer.submit("/x/a.json", text("a"));
    boost::asio::co_spawn(
        context,
        [&]() -> boost::asio::awaitable<void> {
            result = co_await writer.asyncWait(ticket, boost::asio::use_awaitable);
            resumedOn = std::this_thread::get_id();
        },
        boost::asio::detached);
    context.poll();
    disk.waitUntilHolding();
    EXPECT_FALSE(result);
    disk.release();
    context.run();  // returns once the coroutine has finished
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->error);
    EXPECT_EQ(resumedOn, std::this_thread::get_id());
    // A ticket already written completes at once.
    bool late = false;
    context.restart();
    boost::asio::co_spawn(
        context,
        [&]() -> boost::asio::awaitable<void> {
            late = !(co_await writer.asyncWait(ticket, boost::asio::use_awaitable)).error;
        },
        boost::asio::detached);
    context.run();
    EXPECT_TRUE(late);
}

TEST(StoreWriterTest, DestructionWritesWhatIsStillQueued) {
    RecordingDisk disk;
    disk.holdFirst = true;
    {
        StoreWriter writer(disk.layer());
        (void)writer.submit("/x/a.json", text("a1"));
        disk.waitUntilHolding();
        (void)writer.submit("/x/a.json", text("a2"));
        disk.release();
    }
    std::lock_guard lock(disk.mutex);
    ASSERT_EQ(disk.writes.size(), 2U);
    EXPECT_EQ(disk.writes.back().second, "a2");
}

}  // namespace
}  // namespace quindle
