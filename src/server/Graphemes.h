#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quindle {

/// @brief The first @p count user-perceived characters (extended grapheme clusters) of a UTF-8
/// text. Never cuts inside a character; invalid bytes count as one character each.
std::string prefixGraphemes(std::string_view utf8, std::size_t count);

/// @brief Decodes UTF-8, replacing every invalid sequence with U+FFFD.
std::string sanitizeUtf8(std::string_view bytes);

}  // namespace quindle
