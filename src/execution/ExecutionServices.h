#pragma once

#include <functional>
#include <string_view>

#include "execution/ProgramPaths.h"
#include "execution/ScriptRunner.h"
#include "model/ConfigManager.h"
#include "platform/ProcessLauncher.h"

namespace quindle {

/// @brief What action execution needs from the rest of the program.
///
/// Holds references only: the referenced objects must outlive every execution started with
/// these services. All members may be used from several executions at once.
struct ExecutionServices {
    ConfigManager& config;
    ProcessLauncher& processes;
    /// AppleScript for the "applescript", "system" and "chrome" kinds and keyboard shortcuts.
    ScriptRunner& scripts;
    /// The protocol handler's debug log (server path only); may be empty.
    std::function<void(std::string_view line)> debugLog;
    ProgramPaths programs;
};

}  // namespace quindle
