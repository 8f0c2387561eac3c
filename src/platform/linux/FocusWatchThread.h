#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/FocusWatch.h"
#include "platform/linux/WatchThread.h"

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
    [[nodiscard]] bool stopping() const { return thread_.stopping(); }
    /// Waits until @p fd has one of @p events or the watch stops; false when stopping.
    [[nodiscard]] bool waitFor(int fd, short events) const { return thread_.waitFor(fd, events); }
    void stopThread() { thread_.stop(); }

  private:
    void run();

    MainQueue& mainQueue_;
    const FocusWatchOptions options_;
    std::shared_ptr<StatusFanout<FocusStatus>> fanout_;
    WatchThread thread_;
    std::uint64_t round_ = 0;  // set before the thread starts
};

}  // namespace quindle
