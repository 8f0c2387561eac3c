#pragma once

#include <string>
#include <string_view>

namespace quindle {

/// @brief Appends @p text to @p out with every control character escaped, so that text from
/// outside (a message, a file name, a child's output) stays on the one log line it is written
/// on and cannot move a terminal's cursor or colour what follows.
///
/// Line feed, carriage return and tab become "\n", "\r" and "\t"; the other C0 controls and
/// DEL become "\x1b"-style escapes; the C1 controls (U+0080 to U+009F, which some terminals
/// obey) become "\u009b"-style escapes. Everything else, invalid UTF-8 included, is kept.
void appendLogText(std::string& out, std::string_view text);

/// @p text with its control characters escaped as appendLogText does.
std::string logText(std::string_view text);

}  // namespace quindle
