#include "execution/SystemExecution.h"

#include "execution/ScriptInterpreter.h"

namespace quindle {

SystemExecution::SystemExecution(ConfigManager& config, ProcessLauncher& processes,
                                 boost::asio::any_io_executor tasks, KeyInjector& keys,
                                 WindowActivator& windows, MediaPlayers* mediaPlayers,
                                 std::function<void(std::string_view line)> debugLog)
    : interpreter_(std::make_unique<ScriptInterpreter>(keys, windows, processes, programs_, tasks)),
      services_(std::make_unique<ExecutionServices>(
          ExecutionServices{config, processes, tasks, *interpreter_, std::move(debugLog), programs_,
                            mediaPlayers, &keys})) {}

SystemExecution::~SystemExecution() = default;

}  // namespace quindle
