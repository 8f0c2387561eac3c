#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace quindle {

/// @brief A point in the desktop's global (layout) coordinates.
struct PointerPoint {
    double x = 0;
    double y = 0;
    bool operator==(const PointerPoint&) const = default;
};

/// Where the pointer is, asked of the compositor; nothing when it does not say.
using PointerLocator = std::function<std::optional<PointerPoint>()>;

/// The request socket of the Hyprland instance this session runs in
/// ($XDG_RUNTIME_DIR/hypr/$HYPRLAND_INSTANCE_SIGNATURE/.socket.sock, or under /tmp/hypr for
/// releases before 0.40); nothing outside Hyprland.
std::optional<std::filesystem::path> hyprlandRequestSocket();

/// Asks Hyprland at @p socket where the pointer is ("cursorpos"), waiting at most 100 ms.
std::optional<PointerPoint> queryHyprlandPointer(const std::filesystem::path& socket);

/// The reply to "cursorpos": "812, 455".
std::optional<PointerPoint> parseHyprlandCursorPos(std::string_view reply);

/// A locator on Hyprland, the one desktop found to tell any program the pointer's position
/// cheaply; an empty function elsewhere.
PointerLocator sessionPointerLocator();

}  // namespace quindle
