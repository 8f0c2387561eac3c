#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "execution/ExecutionServices.h"
#include "model/ConfigManager.h"

namespace quindle {

class KeyInjector;
class MediaPlayers;
class ProcessLauncher;
class ScriptInterpreter;
class WindowActivator;

/// @brief Action execution over the desktop parts it is handed: the process launcher, the
/// input layer (keys and clicks), window activation and the session's media players, with the
/// AppleScript interpreter on top of them.
///
/// Make one for the life of the program and hand services() to executeAction and
/// executeTestAction (ServerExecution.h). It builds no system part itself, so it runs as well
/// against fakes. Must outlive every execution; the parts must outlive it.
class SystemExecution {
  public:
    /// @param mediaPlayers  may be null (no session bus): media keys then go through @p keys
    /// @param tasks         the task pool, where blocking desktop calls run
    SystemExecution(ConfigManager& config, ProcessLauncher& processes,
                    boost::asio::any_io_executor tasks, KeyInjector& keys, WindowActivator& windows,
                    MediaPlayers* mediaPlayers,
                    std::function<void(std::string_view line)> debugLog = {});
    ~SystemExecution();
    SystemExecution(const SystemExecution&) = delete;
    SystemExecution& operator=(const SystemExecution&) = delete;

    ExecutionServices& services() { return *services_; }

  private:
    ProgramPaths programs_;
    std::unique_ptr<ScriptInterpreter> interpreter_;
    std::unique_ptr<ExecutionServices> services_;
};

}  // namespace quindle
