#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <functional>
#include <string_view>

#include "execution/ActionKinds.h"
#include "execution/ProgramPaths.h"
#include "execution/ScriptRunner.h"
#include "model/ConfigManager.h"
#include "platform/KeyInjector.h"
#include "platform/MediaPlayers.h"
#include "platform/ProcessLauncher.h"

namespace quindle {

/// @brief What action execution needs from the rest of the program.
///
/// Holds references only: the referenced objects must outlive every execution started with
/// these services. All members may be used from several executions at once.
struct ExecutionServices {
    ConfigManager& config;
    ProcessLauncher& processes;
    /// The task pool, where blocking desktop calls (media keys) run.
    boost::asio::any_io_executor tasks;
    /// AppleScript for the "applescript", "system" and "chrome" kinds and keyboard shortcuts.
    ScriptRunner& scripts;
    /// The protocol handler's debug log (server path only); may be empty.
    std::function<void(std::string_view line)> debugLog;
    ProgramPaths programs;
    /// Media keys: the session's MPRIS players first, else the XF86 key through @c keys. Either
    /// may be null (tests, no desktop); a media key then fails with a clear message.
    MediaPlayers* mediaPlayers = nullptr;
    KeyInjector* keys = nullptr;
    /// How each kind of action runs when tapped ("execute") and when tried out ("testAction").
    /// Built-in kinds are here from the start; a kind added later is registered in both before
    /// the first run, by whoever builds these services.
    ActionKinds pressKinds = pressActionKinds();
    ActionKinds testKinds = testActionKinds();
};

}  // namespace quindle
