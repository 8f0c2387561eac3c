#include <algorithm>
#include <cctype>
#include <string_view>

#include "platform/FocusWatch.h"

namespace quindle {
namespace {

/// True when the colon-separated desktop list @p desktops names @p name (any case).
bool desktopIs(std::string_view desktops, std::string_view name) {
    while (!desktops.empty()) {
        const auto end = desktops.find(':');
        const auto entry = desktops.substr(0, end);
        if (std::equal(entry.begin(), entry.end(), name.begin(), name.end(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
            })) {
            return true;
        }
        if (end == std::string_view::npos) {
            break;
        }
        desktops.remove_prefix(end + 1);
    }
    return false;
}

}  // namespace

FocusChoice chooseFocusBackend(const FocusEnvironment& environment) {
    if (environment.x11Session) {
        return {FocusBackend::x11, {}};
    }
    if (environment.wlrForeignToplevel) {
        return {FocusBackend::wlroots, {}};
    }
    if (!environment.hasWaylandDisplay) {
        return {FocusBackend::none, "There is no desktop session to follow the app in front."};
    }
    if (desktopIs(environment.desktop, "GNOME")) {
        return {FocusBackend::none,
                "Following the app in front is not available on GNOME (Wayland): GNOME tells "
                "no other program which window is in front."};
    }
    return {FocusBackend::none,
            "Following the app in front is not available on this desktop: its compositor does "
            "not tell other programs which window is in front."};
}

std::string focusBackendName(FocusBackend backend) {
    switch (backend) {
        case FocusBackend::x11:
            return "X11";
        case FocusBackend::wlroots:
            return "wlroots";
        case FocusBackend::none:
            break;
    }
    return "none";
}

}  // namespace quindle
