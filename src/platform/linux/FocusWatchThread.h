#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "platform/FocusWatch.h"

namespace quindle {

/// @brief What every focus watch shares: the subscribers on the main queue, and one thread
/// that stays connected to the desktop while anyone subscribes, connecting again after a loss.
///
/// A backend implements serve(); its destructor must call stopThread() first, since serve()
/// runs on the thread until then.
class FocusWatchThread : public FocusWatch {
  public:
    FocusWatchThread(MainQueue& mainQueue, FocusWatchOptions options);
    ~FocusWatchThread() override;
    FocusWatchThread(const FocusWatchThread&) = delete;
    FocusWatchThread& operator=(const FocusWatchThread&) = delete;

    std::unique_ptr<WatchSubscription> subscribe(Listener listener) override;

  protected:
    /// On the watch thread: connects, reports every focus change through report() and returns
    /// once stopping() or the connection is lost or refused (then with @p error set to a
    /// sentence).
    virtual void serve(std::string& error) = 0;

    /// Hands the focused application's id to the subscribers (watch thread).
    void report(std::string appId);
    [[nodiscard]] bool stopping() const { return stopping_; }
    /// Waits until @p fd has one of @p events or the watch stops; false when stopping.
    [[nodiscard]] bool waitFor(int fd, short events) const;
    void stopThread();

  private:
    void startThread(std::uint64_t round);
    void run();
    void pause(std::chrono::milliseconds delay) const;

    MainQueue& mainQueue_;
    const FocusWatchOptions options_;
    std::shared_ptr<StatusFanout<FocusStatus>> fanout_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    int wake_ = -1;
    std::uint64_t round_ = 0;  // set before the thread starts
};

}  // namespace quindle
