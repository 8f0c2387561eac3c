#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quindle {

/// @brief SHA-256 of @p data as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view data);

/// @brief SHA-256 of @p data in standard base64 with padding (the form CSP hashes take).
std::string sha256Base64(std::string_view data);

/// @brief SHA-256 of a file's contents as 64 lower-case hexadecimal digits.
/// Throws std::system_error when the file cannot be read.
std::string sha256HexOfFile(const std::filesystem::path& path);

}  // namespace quindle
