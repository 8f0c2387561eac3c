#pragma once

namespace quindle {

/// @brief True when a graphical session is available to show the tray icon in ($DISPLAY or
/// $WAYLAND_DISPLAY set).
bool hasDisplay();

/// Starts the desktop shell; returns the exit status.
using DesktopShellRunner = int (*)(int argc, char** argv);

/// @brief The shared body of both executables: reads the command line, answers --help and
/// --version, and runs headless or hands over to @p runDesktop.
int runQuindle(int argc, char** argv, DesktopShellRunner runDesktop);

}  // namespace quindle
