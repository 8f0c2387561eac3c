#include "execution/SystemExecution.h"

#include "execution/ScriptInterpreter.h"
#include "platform/MediaPlayers.h"
#include "platform/WindowActivator.h"
#include "platform/input/InputManager.h"

namespace quindle {

SystemExecution::SystemExecution(ConfigManager& config,
                                 std::function<void(std::string_view line)> debugLog)
    : keys_(std::make_unique<InputManager>(systemInputHooks(
          config.directory().string(), [&config] { return config.loadSettings().useUinput; }))),
      mediaPlayers_(makeSystemMediaPlayers()),
      windows_(makeSystemWindowActivator()),
      interpreter_(std::make_unique<ScriptInterpreter>(*keys_, *windows_, systemProcessLauncher(),
                                                       programs_)),
      services_(std::make_unique<ExecutionServices>(
          ExecutionServices{config, systemProcessLauncher(), *interpreter_, std::move(debugLog),
                            programs_, mediaPlayers_.get(), keys_.get()})) {}

SystemExecution::~SystemExecution() = default;

}  // namespace quindle
