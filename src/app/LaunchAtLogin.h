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

}  // namespace quindle
