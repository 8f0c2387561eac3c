#include "platform/ProcessLauncher.h"

namespace quindle {

ProcessLaunchError::ProcessLaunchError(std::string program, std::error_code code)
    : std::runtime_error("Could not start " + program + ": " + code.message()),
      program_(std::move(program)),
      code_(code) {}

ProcessLaunchError::ProcessLaunchError(std::string program, std::error_code code,
                                       const std::string& message)
    : std::runtime_error(message), program_(std::move(program)), code_(code) {}

}  // namespace quindle
