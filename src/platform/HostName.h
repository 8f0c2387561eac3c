#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quindle {

/// @brief The computer's user-visible ("pretty") name, as set with `hostnamectl set-hostname
/// --pretty`: PRETTY_HOSTNAME in @p machineInfo. Absent when the file or the key is missing or
/// the value is blank.
std::optional<std::string> prettyHostName(
    const std::filesystem::path& machineInfo = "/etc/machine-info");

/// @brief The value of PRETTY_HOSTNAME in the text of a machine-info file (shell-style
/// KEY=value lines, values optionally quoted); absent when missing or blank.
std::optional<std::string> parsePrettyHostName(std::string_view machineInfo);

}  // namespace quindle
