#pragma once

#include <string>

#include "model/Action.h"

namespace quindle {

/// @brief A wait between the steps of a chain, stored as an AppleScript action whose script is
/// exactly "delay N" (every build runs that), with N in seconds.
///
/// @p tenths is the length in tenths of a second; the script names it without trailing zeros
/// ("delay 2", "delay 0.5").
Action makeChainPause(std::string id, long tenths);

/// @brief Whether @p action is such a wait (its script exactly "delay N").
bool isChainPause(const Action& action);

}  // namespace quindle
