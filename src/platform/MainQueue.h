#pragma once

#include <functional>

namespace quindle {

/// @brief The application's main queue: where observable service state changes and listeners run.
///
/// GUI mode backs it with the Qt event loop, headless mode with an io_context run on the main
/// thread. post() may be called from any thread; the function runs later on the main thread.
class MainQueue {
  public:
    virtual ~MainQueue() = default;
    virtual void post(std::function<void()> fn) = 0;
};

}  // namespace quindle
