#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/MainQueue.h"
#include "platform/WatchSubscription.h"

namespace quindle {

/// @brief Which application has the focus at one moment, or why that cannot be known.
struct FocusStatus {
    /// The Wayland app id or the X11 window class of the focused window; empty when no window
    /// has the focus (or it names no application).
    std::string appId;
    /// Not empty when the focus cannot be followed (no display, the connection was lost): a
    /// sentence.
    std::string error;

    bool operator==(const FocusStatus&) const = default;
};

/// @brief Follows which application the window in front belongs to, from the desktop's events.
///
/// Every subscriber shares one connection to the desktop, made on a thread of its own when the
/// first subscribes and dropped when the last leaves. Subscribe and end subscriptions on the
/// main queue; listeners run there too. Subscriptions must end before the watch is destroyed.
class FocusWatch {
  public:
    using Listener = std::function<void(const FocusStatus&)>;
    virtual ~FocusWatch() = default;
    /// Calls @p listener with every new status (at once with the current one, if known).
    [[nodiscard]] virtual std::unique_ptr<WatchSubscription> subscribe(Listener listener) = 0;
};

/// @brief Time rules of the focus watches.
struct FocusWatchOptions {
    /// After the desktop is lost or refuses, the next try waits this long, doubling with each
    /// failure up to retryLongest.
    std::chrono::milliseconds retryFirst{500};
    std::chrono::milliseconds retryLongest{30'000};
};

/// @brief The ways this program can learn which window is in front.
enum class FocusBackend {
    none,     ///< nothing tells us (see FocusChoice::reason)
    x11,      ///< the window manager's _NET_ACTIVE_WINDOW and the window's WM_CLASS
    wlroots,  ///< the compositor's zwlr_foreign_toplevel_manager_v1
};

/// @brief What start-up found about the session, as far as the focus is concerned.
struct FocusEnvironment {
    bool x11Session = false;  ///< an X11 session (see isX11Session)
    std::string desktop;      ///< $XDG_CURRENT_DESKTOP
    bool hasWaylandDisplay = false;
    bool wlrForeignToplevel = false;  ///< zwlr_foreign_toplevel_manager_v1 offered
};

/// @brief The focus backend chosen at start-up and, with none, why (a sentence users see).
struct FocusChoice {
    FocusBackend backend = FocusBackend::none;
    std::string reason;
};

/// X11 on an X11 session; the wlroots protocol where the compositor offers it; else none,
/// saying why (GNOME on Wayland lets no program see the focus without a shell extension).
FocusChoice chooseFocusBackend(const FocusEnvironment& environment);

/// "X11", "wlroots", "none": the name shown beside the input backend's.
std::string focusBackendName(FocusBackend backend);

/// Reads the session variables and asks the compositor; no window is made.
FocusEnvironment probeFocusEnvironment();

/// The window manager of X display @p display (empty: $DISPLAY), on an X connection of the
/// watch's own.
std::unique_ptr<FocusWatch> makeX11FocusWatch(MainQueue& mainQueue, std::string display,
                                              FocusWatchOptions options = {});

/// The wlroots compositor at @p waylandDisplay (a socket name or path; empty:
/// $WAYLAND_DISPLAY).
std::unique_ptr<FocusWatch> makeWlrootsFocusWatch(MainQueue& mainQueue, std::string waylandDisplay,
                                                  FocusWatchOptions options = {});

/// The watch of @p choice on this session; null with FocusBackend::none.
std::unique_ptr<FocusWatch> makeFocusWatch(MainQueue& mainQueue, const FocusChoice& choice,
                                           FocusWatchOptions options = {});

}  // namespace quindle
