#pragma once

#include <filesystem>
#include <optional>

namespace quindle {

/// @brief Where the desktop shell program is: beside this executable (a build tree), or in
/// ../libexec/quindle/ (an installation). Nothing when neither exists.
std::optional<std::filesystem::path> findDesktopShell(const std::filesystem::path& launcher);

/// @brief Replaces this process with the desktop shell program, passing the same arguments.
/// Returns only when that fails, with an exit status, after saying why on standard error.
int execDesktopShell(int argc, char** argv);

}  // namespace quindle
