#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace quindle {

/// @brief One input event seen by an InputCapture, already in macOS terms: a virtual key code
/// and the event-system modifier flag word, so a recording means the same on every platform.
struct InputEvent {
    enum class Kind { keyDown, leftMouseDown, rightMouseDown, other };

    // Modifier bits of the flag word; other bits (caps lock, keypad, ...) may be set too.
    static constexpr std::uint64_t kCommandFlag = 0x100000;
    static constexpr std::uint64_t kShiftFlag = 0x20000;
    static constexpr std::uint64_t kOptionFlag = 0x80000;
    static constexpr std::uint64_t kControlFlag = 0x40000;

    Kind kind = Kind::other;
    int keyCode = 0;          ///< macOS virtual key code (keyDown only)
    std::uint64_t flags = 0;  ///< modifiers held at a keyDown
    double x = 0;             ///< pointer position in global screen coordinates (clicks only)
    double y = 0;
    /// False for clicks whose position the capture cannot see (input devices know no screen).
    bool positionKnown = true;
    /// When the capture saw the event; intervals between events are measured with this.
    std::chrono::steady_clock::time_point time;
};

/// @brief A running capture. Destroying it stops delivery: once the destructor has returned,
/// the handler is not called again, even for events already queued. Main queue only.
class InputTap {
  public:
    virtual ~InputTap() = default;
};

/// @brief Why a capture cannot observe input, or ready when it can.
enum class CaptureAccess {
    ready,
    /// No display or extension to observe input with (X11: no display with RECORD).
    unavailable,
    /// Observing this session needs a switch the user has not turned on.
    notSwitchedOn,
    /// The input devices exist but this user may not read them.
    permissionMissing,
    /// No keyboard or mouse was found to read.
    noDevices,
};

/// @brief Listen-only observation of the user's keyboard and mouse: events are seen, never
/// altered or swallowed. Every event reaches the handler on the main queue, in capture order.
///
/// Both operations are called on the main queue; the capture owns any thread it needs.
class InputCapture {
  public:
    using Handler = std::function<void(const InputEvent&)>;

    virtual ~InputCapture() = default;

    /// True when this process may observe input (on X11: a display with RECORD is reachable).
    virtual bool isTrusted() = 0;

    /// Whether input can be observed, and if not, why; captures with only one way to fail
    /// keep the default.
    virtual CaptureAccess access() {
        return isTrusted() ? CaptureAccess::ready : CaptureAccess::unavailable;
    }

    /// Starts delivering events to @p handler; nothing when the capture cannot be set up.
    virtual std::unique_ptr<InputTap> start(Handler handler) = 0;
};

}  // namespace quindle
