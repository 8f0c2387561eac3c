#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "platform/input/InputBackend.h"
#include "platform/input/UinputInputBackend.h"

namespace quindle {

/// @brief Which of the wlroots virtual-input globals the compositor on $WAYLAND_DISPLAY
/// offers. Connects, reads the registry and disconnects; binds nothing.
struct WaylandGlobals {
    bool connected = false;
    bool virtualKeyboard = false;
    bool virtualPointer = false;
};
WaylandGlobals probeWaylandGlobals();

/// The size of the space the compositor's outputs span, or nothing without a compositor.
std::optional<ScreenExtent> waylandScreenExtent();

/// Input through the virtual-keyboard and wlr virtual-pointer protocols of wlroots
/// compositors (sway, Hyprland, river), on $WAYLAND_DISPLAY. open() connects and creates one
/// virtual keyboard and one virtual pointer, kept for the backend's life.
///
/// A window takes a seat's keyboard only after the compositor has told it the seat has one,
/// and keys that arrive before it asked are lost; so the first key goes out no sooner than
/// @p firstKeySettle after the compositor announced the new keyboard (later keys never wait).
std::unique_ptr<InputBackend> makeWlrootsInputBackend(
    std::chrono::milliseconds firstKeySettle = std::chrono::milliseconds(100));

}  // namespace quindle
