#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace quindle {

/// @brief Replaces @p path with @p contents so that readers see the old file or the new one,
/// never a mix: the bytes go to a temporary file in the same folder, are flushed to disk,
/// get @p mode, and the temporary file is renamed over @p path.
/// @return an empty error code on success.
std::error_code writeFileAtomically(
    const std::filesystem::path& path, std::string_view contents,
    std::filesystem::perms mode = std::filesystem::perms::owner_read |
                                  std::filesystem::perms::owner_write);

/// @brief Writes all of @p data to @p fd, continuing after short writes and interruptions.
[[nodiscard]] std::error_code writeAll(int fd, std::string_view data);

/// @brief Reads a whole file; an error code when it cannot be opened or read.
[[nodiscard]] std::error_code readWholeFile(const std::filesystem::path& path, std::string& out);

/// @brief Creates @p dir (and missing parents) and restricts it to its owner (0700).
[[nodiscard]] std::error_code ensurePrivateDirectory(const std::filesystem::path& dir);

}  // namespace quindle
