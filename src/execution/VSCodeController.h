#pragma once

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <optional>
#include <string>

#include "execution/ProgramPaths.h"
#include "platform/ProcessLauncher.h"

namespace quindle {

/// @brief Runs a VS Code command through the editor's `code` program, in argv form (the
/// command is one argument, never shell text). Keeps no state between calls.
class VSCodeController {
  public:
    VSCodeController(ProcessLauncher& processes, const ProgramPaths& programs)
        : processes_(processes), programs_(programs) {}

    /// "Command executed: {command}". A command beginning with "-" is refused (refuseOption).
    /// With `code` at one of the fixed paths its exit status is
    /// not looked at; found on the search path, a non-zero exit raises
    /// ActionError::executionFailed with its error output. No `code` anywhere raises
    /// ProcessLaunchError saying so.
    boost::asio::awaitable<std::string> runCommand(std::string command);

    /// The first `code` at a fixed path, else on the search path; nothing when there is none.
    static std::optional<std::filesystem::path> findProgram(const ProgramPaths& programs);
    /// The launch error for a missing `code`, naming where it was looked for.
    static ProcessLaunchError notFound(const ProgramPaths& programs);
    /// Throws ProcessLaunchError for a command that `code` would read as one of its own
    /// options (one beginning with "-", such as "--install-extension=..."): commands may come
    /// from the cloud or the AI, not only from the user.
    static void refuseOption(const std::string& command);

  private:
    boost::asio::awaitable<std::string> runCommandViaSearchPath(std::string command);

    ProcessLauncher& processes_;
    const ProgramPaths& programs_;
};

}  // namespace quindle
