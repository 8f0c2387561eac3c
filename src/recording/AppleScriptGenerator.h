#pragma once

#include <optional>
#include <string>
#include <vector>

#include "recording/RecordedEvent.h"

namespace quindle {

/// @brief The AppleScript that replays a recording through "System Events": keys become
/// keystroke or key code lines, left clicks "click at" lines ("click" alone, at the pointer,
/// for clicks recorded without a position), right clicks comments, and pauses
/// over 0.1 s delays of at most 2 s. With a non-empty @p appName, that application is activated
/// first. Texts inside quotes are escaped, so any name or key yields a well-formed script.
std::string generateAppleScript(const std::vector<RecordedEvent>& events,
                                const std::optional<std::string>& appName);

}  // namespace quindle
