#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace quindle {

/// @brief The desktop's autostart entry that starts Quindle when the user logs in
/// ($XDG_CONFIG_HOME/autostart/quindle.desktop, default ~/.config/autostart).
std::filesystem::path autostartEntryPath();

/// @brief The autostart entry's text for @p executable.
std::string autostartEntry(const std::filesystem::path& executable);

/// @brief Writes the entry at @p entryPath when @p enabled, removes it otherwise.
/// @return an empty error code on success.
std::error_code setLaunchAtLogin(bool enabled, const std::filesystem::path& entryPath,
                                 const std::filesystem::path& executable);

/// @brief This process's executable (/proc/self/exe), or "quindle" when it cannot be read.
std::filesystem::path currentExecutable();

/// @brief The `quindle` command that starts the program as the user does, for @p executable
/// the running program: the desktop shell (quindle-gui, installed under libexec) is found by
/// that command and must not be started directly, so from it this is the `quindle` beside it
/// (a build folder) or in the installation's bin folder, else plain "quindle" for the PATH.
/// Any other program is its own launcher.
std::filesystem::path launcherExecutable(const std::filesystem::path& executable);

}  // namespace quindle
