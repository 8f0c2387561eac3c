#pragma once

namespace quindle {

/// @brief Runs Quindle in the system tray until the user quits; returns the exit status.
int runGui(int argc, char** argv);

}  // namespace quindle
