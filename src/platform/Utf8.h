#pragma once

#include <cstddef>
#include <string_view>

namespace quindle {

/// @brief True when @p text is well-formed UTF-8 (no overlong forms, surrogates or values past
/// U+10FFFF).
bool isValidUtf8(std::string_view text);

/// @brief The number of code points in @p text: every byte that is not a UTF-8 continuation
/// byte starts one.
constexpr std::size_t countCodePoints(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) {
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    }
    return count;
}

}  // namespace quindle
