#pragma once

#include <string>

namespace quindle {

/// @brief The input backends, in the order they are tried at start-up.
enum class InputBackendKind {
    none,
    xtest,     ///< X11 session: XTest
    uinput,    ///< opted in: a kernel virtual device, any session
    portal,    ///< RemoteDesktop portal over D-Bus (GNOME, KDE)
    wlroots,   ///< virtual-keyboard and virtual-pointer protocols (sway, Hyprland, river)
    xwayland,  ///< XTest through Xwayland: X11 windows only
};

/// @brief Whether the chosen backend can send input now.
enum class InputState {
    ready,
    waitingForPermission,
    permissionRefused,
    limited,
    unavailable,
};

/// @brief The chosen backend, its state and, unless ready, why.
struct InputStatus {
    InputBackendKind backend = InputBackendKind::none;
    InputState state = InputState::unavailable;
    std::string reason;

    bool operator==(const InputStatus&) const = default;
};

/// "XTest (X11)", "RemoteDesktop portal", "wlroots virtual keyboard", "uinput",
/// "XTest via Xwayland", "none".
std::string backendName(InputBackendKind backend);
/// "ready", "waiting for permission", "permission refused", "limited", "unavailable".
std::string stateName(InputState state);
/// "RemoteDesktop portal: waiting for permission" with " (reason)" when there is one: the
/// line the tray, the General tab and the headless start-up show.
std::string describe(const InputStatus& status);

}  // namespace quindle
