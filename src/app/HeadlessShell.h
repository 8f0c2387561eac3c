#pragma once

namespace quindle {

/// @brief Runs Quindle without any window until SIGINT or SIGTERM; returns the exit status.
/// With @p remote, remote access opens at start-up and its pairing code is printed.
int runHeadless(bool remote);

}  // namespace quindle
