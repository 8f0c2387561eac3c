#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quindle {

/// The most characters of a client's own text (a message type, an id) that a reply repeats:
/// a reply must not hand back, or let a client queue, whatever a message of 256 KiB held.
inline constexpr std::size_t kMaxEchoedCharacters = 64;

/// @p text as a reply may repeat it: its first kMaxEchoedCharacters characters, followed by
/// "..." when it was longer.
std::string echoed(std::string_view text);

/// The first @p characters characters of an action's result for its reply; when the result
/// is output that was cut (see outputWasCut), the reply ends with the same marker line even
/// when the cut lies beyond those characters.
std::string resultPreview(std::string_view result, std::size_t characters);

/// @brief @p text as the inside of a JSON string literal (quotes, backslashes and control
/// characters escaped). Values placed into fixed reply texts go through this, so every reply
/// stays valid JSON whatever a client or an error message contains.
std::string jsonEscape(std::string_view text);

/// @brief Replaces every double quote with an apostrophe, as error descriptions are shown.
std::string quotesToApostrophes(std::string_view text);

/// {"type":"error","success":false,"message":"<text>"} with @p text escaped.
std::string errorReply(std::string_view text);

}  // namespace quindle
