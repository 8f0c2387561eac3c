#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/SecureRandom.h"

namespace quindle {

inline constexpr std::string_view kAccessTokenAlphabet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
inline constexpr std::size_t kAccessTokenLength = 32;
inline constexpr std::chrono::seconds kAccessTokenLifetime{86400};

/// @brief A fresh access token: 32 characters, each drawn uniformly from the 62 letters and
/// digits by rejection sampling over @p random (no modulo bias).
std::string generateAccessToken(SecureRandom& random);

/// @brief Compares two strings in time that depends only on their lengths, not their contents.
bool constantTimeEquals(std::string_view a, std::string_view b);

}  // namespace quindle
