#pragma once

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <string>

#include "platform/ProcessLauncher.h"

namespace quindle {

/// @brief Runs a Shortcuts shortcut through the `shortcuts` command-line tool, the name passed
/// as its own argument (never through a shell). Keeps no state between calls.
///
/// Linux has no Shortcuts: without the tool the launch error says so plainly.
class ShortcutsRunner {
  public:
    ShortcutsRunner(ProcessLauncher& processes, std::filesystem::path program)
        : processes_(processes), program_(std::move(program)) {}

    /// The shortcut's output, or "Shortcut '{name}' executed successfully" when it prints
    /// nothing. A non-zero exit raises ActionError::executionFailed with its error output;
    /// a missing tool raises ProcessLaunchError.
    boost::asio::awaitable<std::string> run(std::string name);

    /// The launch error for a missing tool at @p program.
    static ProcessLaunchError notAvailable(const std::filesystem::path& program);

  private:
    ProcessLauncher& processes_;
    std::filesystem::path program_;
};

}  // namespace quindle
