#pragma once

#include <memory>
#include <string_view>

#include "platform/DesktopError.h"

namespace quindle {

/// @brief Brings an application's window to the front.
///
/// Calls block for a few round trips to the display server: run them through runBlocking.
/// Calls are serialised; failures of the display throw DesktopError.
class WindowActivator {
  public:
    virtual ~WindowActivator() = default;

    /// Raises and focuses a top-level window of the application called @p applicationName
    /// ("Google Chrome", "Terminal", "gedit"...). False when no window matches, that is the
    /// application is not running on this display.
    virtual bool activate(std::string_view applicationName) = 0;
};

/// Window activation on the display named by $DISPLAY (EWMH _NET_ACTIVE_WINDOW where the window
/// manager supports it, else raise and focus). Never fails to construct.
std::unique_ptr<WindowActivator> makeSystemWindowActivator();

}  // namespace quindle
