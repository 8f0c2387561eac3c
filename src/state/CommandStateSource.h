#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstddef>
#include <filesystem>

#include "platform/MainQueue.h"
#include "platform/ProcessLauncher.h"
#include "platform/Timers.h"
#include "state/StateLimits.h"
#include "state/StateSource.h"

namespace quindle {

/// @brief What command states run with; the defaults are the product's rules.
struct CommandStateContext {
    MainQueue* mainQueue = nullptr;
    Timers* timers = nullptr;
    ProcessLauncher* launcher = nullptr;
    /// Watches the children's pipes and exits (any executor with a reactor).
    boost::asio::any_io_executor executor;
    /// The shell the command is handed to with -c, as shell actions run.
    std::filesystem::path shell{"/bin/sh"};
    std::chrono::milliseconds minInterval = kMinStateInterval;
    std::chrono::milliseconds timeout = kStateCommandTimeout;
    std::size_t outputLimit = kMaxStateOutputBytes;
    std::chrono::milliseconds retryFirst = kStateRetryFirst;
    std::chrono::milliseconds retryLongest = kStateRetryLongest;
};

/// @brief The factory of "command" states:
/// {"source": "command", "command": "…", "intervalMs": 2000, "toggle": true} runs the command
/// every interval (a refresh runs it at once); with "watch": true the command keeps running
/// and every line it prints is a new state, and it is started again, with back-off, when it
/// ends. Each child runs in its own process group and is killed with Quindle (start sources
/// from the main thread). A run that takes longer than the time-out is killed and shows an
/// error; failed runs are retried with back-off. Output is never logged.
[[nodiscard]] StateSourceFactory commandStateSources(CommandStateContext context);

}  // namespace quindle
