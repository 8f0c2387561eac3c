#pragma once

namespace quindle {

/// @brief True when a graphical session is available to show the tray icon in ($DISPLAY or
/// $WAYLAND_DISPLAY set).
bool hasDisplay();

/// @brief Runs Quindle in the system tray until the user quits; returns the exit status.
int runGui(int argc, char** argv);

}  // namespace quindle
