#pragma once

#include <string>
#include <string_view>

namespace quindle {

/// @brief @p text as the inside of a JSON string literal (quotes, backslashes and control
/// characters escaped). Values placed into fixed reply texts go through this, so every reply
/// stays valid JSON whatever a client or an error message contains.
std::string jsonEscape(std::string_view text);

/// @brief Replaces every double quote with an apostrophe, as error descriptions are shown.
std::string quotesToApostrophes(std::string_view text);

/// {"type":"error","success":false,"message":"<text>"} with @p text escaped.
std::string errorReply(std::string_view text);

}  // namespace quindle
