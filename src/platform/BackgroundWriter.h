#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace quindle {

/// @brief Collects text from any thread and hands it to a sink on a thread of its own, so
/// that callers on a hot path pay for a copy under a lock instead of a system call.
///
/// Text is written within about one period of being appended, in the order it was appended,
/// and by one sink call at a time. flush() writes everything appended so far before it
/// returns; the destructor flushes too. When the sink stalls (a terminal or pipe nobody
/// reads), at most kMaxPendingBytes wait; later text is dropped and a line saying how much
/// was lost is written once the sink moves again.
class BackgroundWriter {
  public:
    using Sink = std::function<void(std::string_view chunk)>;

    static constexpr std::size_t kMaxPendingBytes = 4 * 1024 * 1024;

    explicit BackgroundWriter(Sink sink,
                              std::chrono::milliseconds period = std::chrono::milliseconds(50));
    ~BackgroundWriter();
    BackgroundWriter(const BackgroundWriter&) = delete;
    BackgroundWriter& operator=(const BackgroundWriter&) = delete;

    void append(std::string_view text);
    void flush();

    /// @brief While any hold is alive (on any thread), text appended to a sleeping writer is
    /// kept but does not wake its thread: the wake is paid when the last hold ends.
    ///
    /// For a latency-critical stretch such as a key press, where waking the log threads would
    /// put them on the cores the press needs. Text keeps its order and nothing is lost; the
    /// delay is bounded: once holds have lasted a writer's period without a break, appending
    /// wakes it as usual.
    class WakeHold {
      public:
        WakeHold();
        ~WakeHold();
        WakeHold(const WakeHold&) = delete;
        WakeHold& operator=(const WakeHold&) = delete;
        /// Ends the hold before destruction (once; later calls do nothing).
        void release();

      private:
        bool held_ = true;
    };

  private:
    void run();
    /// Whether the wake owed to this sleeping writer must wait for the holds to end; if so,
    /// the writer is noted among those the last hold wakes. Called with mutex_ held.
    bool deferWake();
    void forgetOwedWake();

    Sink sink_;
    std::chrono::milliseconds period_;

    std::mutex mutex_;  // guards pending_, dropped_, idle_, stopping_
    std::condition_variable wake_;
    std::string pending_;
    std::size_t dropped_ = 0;
    bool idle_ = false;
    bool stopping_ = false;
    bool wakeOwed_ = false;  ///< asleep with text, its wake held back by a WakeHold

    std::mutex writeMutex_;  // one sink call at a time, in order
    std::string writing_;

    std::thread thread_;
};

}  // namespace quindle
