#pragma once

namespace quindle {

/// @brief Runs Quindle without any window until SIGINT or SIGTERM; returns the exit status.
int runHeadless();

}  // namespace quindle
