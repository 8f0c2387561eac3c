#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "platform/MainQueue.h"

namespace quindle {

/// @brief Headless main queue: an io_context that the main thread runs until stop().
///
/// post() is thread-safe. run() blocks the calling thread (which thereby becomes the main
/// thread) until stop() is called; poll() runs whatever is ready, which tests use.
class AsioMainQueue final : public MainQueue {
  public:
    AsioMainQueue();

    void post(std::function<void()> fn) override;

    void run();
    std::size_t poll();
    void stop();

    boost::asio::io_context& context() { return context_; }

  private:
    boost::asio::io_context context_{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
};

}  // namespace quindle
