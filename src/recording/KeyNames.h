#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quindle {

/// @brief The name a recording stores for a macOS virtual key code: lower-case letters,
/// unshifted digits and punctuation, "return", "left", "F5", ...; nothing for other codes.
std::optional<std::string> keyCodeToChar(int keyCode);

/// @brief The modifier names held in an event flag word, in the order command, shift, option,
/// control. Caps lock, function and keypad bits are ignored.
std::vector<std::string> extractModifiers(std::uint64_t flags);

}  // namespace quindle
