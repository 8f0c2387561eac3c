#pragma once

#include "platform/input/KeyboardLayout.h"

namespace quindle {

/// @brief The keyboard layout the user types with in this session, for backends that send
/// key codes without the compositor telling them its layout (the portal, uinput):
/// XKB_DEFAULT_LAYOUT when set; on GNOME the active input source (gsettings); on KDE the
/// first layout of kxkbrc when KDE's own layouts are on; otherwise the system's
/// (KeyboardLayout::systemDefault). Blocks for a moment (gsettings runs as a child process).
KeyboardLayout desktopKeyboardLayout();

}  // namespace quindle
