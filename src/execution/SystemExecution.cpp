#include "execution/SystemExecution.h"

#include "execution/ScriptInterpreter.h"

namespace quindle {

SystemExecution::SystemExecution(ConfigManager& config, ProcessLauncher& processes,
                                 KeyInjector& keys, WindowActivator& windows,
                                 MediaPlayers* mediaPlayers,
                                 std::function<void(std::string_view line)> debugLog)
    : interpreter_(std::make_unique<ScriptInterpreter>(keys, windows, processes, programs_)),
      services_(std::make_unique<ExecutionServices>(ExecutionServices{
          config, processes, *interpreter_, std::move(debugLog), programs_, mediaPlayers, &keys})) {
}

SystemExecution::~SystemExecution() = default;

}  // namespace quindle
