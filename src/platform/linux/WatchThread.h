#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace quindle {

/// @brief The thread a desktop watch (media players, the application in front) serves its
/// connection on while anyone subscribes, and the descriptor that wakes it when it must stop.
///
/// Only the thread that calls start() and stop() may call them; the body runs on the thread and
/// returns once stopping() is true.
class WatchThread {
  public:
    WatchThread() = default;
    ~WatchThread() { stop(); }
    WatchThread(const WatchThread&) = delete;
    WatchThread& operator=(const WatchThread&) = delete;

    void start(std::function<void()> body);
    /// Asks the body to return, wakes it from any wait, and joins it; nothing when not running.
    void stop();
    [[nodiscard]] bool stopping() const { return stopping_; }

    /// Waits until @p fd (when not -1) has one of @p events, @p limit passes (negative: no
    /// limit) or stop() is called; false when stopping.
    bool waitFor(int fd, short events,
                 std::chrono::milliseconds limit = std::chrono::milliseconds(-1)) const;
    /// Waits @p delay, or less when stop() is called.
    void pause(std::chrono::milliseconds delay) const { (void)waitFor(-1, 0, delay); }

  private:
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    int wake_ = -1;
};

/// @brief How long to wait before the next try after @p failures failures in a row: @p first,
/// doubled with each further failure, at most @p longest.
std::chrono::milliseconds retryDelay(std::chrono::milliseconds first,
                                     std::chrono::milliseconds longest, int failures);

}  // namespace quindle
