#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <memory>

#include "cloud/CloudSyncService.h"
#include "model/ConfigManager.h"

namespace quindle {

/// @brief The downloads the application runs by itself: one at launch (cloud sync on and signed
/// in) and one every @p interval (also automatic sync on), the first tick one interval after
/// start(). Failures are dropped; a tick never waits for an earlier tick's download.
///
/// start() and stop() may be called from any thread. Destroying the scheduler stops it;
/// downloads already started finish on their own. @p config must outlive the scheduler.
class CloudSyncScheduler {
  public:
    CloudSyncScheduler(std::shared_ptr<CloudSyncService> service, ConfigManager& config,
                       boost::asio::any_io_executor executor,
                       std::chrono::steady_clock::duration interval = std::chrono::seconds(30),
                       CloudSyncService::LogSink log = {});
    ~CloudSyncScheduler();
    CloudSyncScheduler(const CloudSyncScheduler&) = delete;
    CloudSyncScheduler& operator=(const CloudSyncScheduler&) = delete;

    /// Runs the launch download (when allowed) and starts the timer. Only the first call acts.
    void start();
    /// Stops the timer.
    void stop();
    /// Downloads started and not yet finished, stopped or not. Once it is 0 after stop(), no
    /// download starts and the store is not read any more: it may then go.
    int downloadsUnderWay() const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace quindle
