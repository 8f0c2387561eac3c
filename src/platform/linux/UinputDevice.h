#pragma once

#include <memory>
#include <optional>

#include "platform/input/InputBackend.h"
#include "platform/input/UinputInputBackend.h"

namespace quindle {

/// True when /dev/uinput can be opened for writing (the udev rule gives the user at the
/// desk access). Opens nothing.
bool uinputWritable();

/// @brief The kernel side of uinput: opens /dev/uinput and declares one keyboard+pointer
/// device ("Quindle virtual input") with every key, the mouse buttons, relative motion and
/// wheels, and an absolute position over @p screen when known. The device lives until the
/// returned descriptor owner is released. Throws DesktopError when the kernel refuses.
std::shared_ptr<int> createUinputDevice(std::optional<ScreenExtent> screen);

/// The uinput backend on this system: the device above, the system's keyboard layout and the
/// screen size the Wayland compositor reports (if any).
std::unique_ptr<InputBackend> makeSystemUinputBackend();

}  // namespace quindle
