#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "execution/ExecutionServices.h"
#include "model/ConfigManager.h"

namespace quindle {

class InputManager;
class MediaPlayers;
class WindowActivator;
class ScriptInterpreter;

/// @brief Owns this desktop's implementations behind ExecutionServices: the process launcher,
/// the input layer (keys and clicks through the backend chosen at start-up), X window
/// activation, the session's media players (MPRIS) and the AppleScript interpreter.
///
/// Make one for the life of the program and hand services() to executeAction and
/// executeTestAction (ServerExecution.h). Nothing touches the display until input().start()
/// or an action needs it, so construction never fails for want of a desktop. Must outlive
/// every execution.
class SystemExecution {
  public:
    explicit SystemExecution(ConfigManager& config,
                             std::function<void(std::string_view line)> debugLog = {});
    ~SystemExecution();
    SystemExecution(const SystemExecution&) = delete;
    SystemExecution& operator=(const SystemExecution&) = delete;

    ExecutionServices& services() { return *services_; }
    /// The input layer: start() it once the shell is up, observe its state.
    InputManager& input() { return *keys_; }

  private:
    ProgramPaths programs_;
    std::unique_ptr<InputManager> keys_;
    std::unique_ptr<MediaPlayers> mediaPlayers_;
    std::unique_ptr<WindowActivator> windows_;
    std::unique_ptr<ScriptInterpreter> interpreter_;
    std::unique_ptr<ExecutionServices> services_;
};

}  // namespace quindle
