#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/DesktopError.h"

namespace quindle {

/// @brief Modifier keys held while a key is sent, in the desktop's own terms.
struct KeyModifiers {
    bool shift = false;
    bool control = false;
    bool alt = false;
    bool super = false;

    bool empty() const { return !shift && !control && !alt && !super; }
    /// "ctrl+shift" style, in the order ctrl, alt, shift, super; empty when none.
    std::string describe() const {
        std::string text;
        for (const auto& [held, name] : {std::pair{control, "ctrl"}, std::pair{alt, "alt"},
                                         std::pair{shift, "shift"}, std::pair{super, "super"}}) {
            if (held) {
                text += text.empty() ? name : std::string("+") + name;
            }
        }
        return text;
    }
    bool operator==(const KeyModifiers&) const = default;
};

/// @brief A pointer button, as the desktop numbers them.
enum class PointerButton { left, middle, right };

/// @brief Sends synthetic key presses, clicks and scrolling to the desktop, as if done by the
/// user. One implementation per input backend (XTest, the RemoteDesktop portal, the wlroots
/// virtual devices, uinput); InputManager picks one at start-up.
///
/// Calls block for a few round trips to the display server: run them through runBlocking,
/// never on a network or main thread. An implementation may be used from several threads;
/// calls are serialised. Failures throw DesktopError.
class KeyInjector {
  public:
    virtual ~KeyInjector() = default;

    /// Presses and releases the key that produces @p keysym (an X keysym value such as 0x61
    /// for "a" or 0xff0d for Return) with @p modifiers held, adding Shift only when the keysym
    /// sits on the shifted level of its key.
    virtual void pressKey(std::uint32_t keysym, KeyModifiers modifiers) = 0;

    /// Types @p text (UTF-8) character by character, each with @p modifiers held and Shift
    /// added where the keyboard needs it for that character. Characters the keyboard has no
    /// key for are typed where the backend can give a key that character for a moment;
    /// otherwise the call fails naming the character, before any key is sent.
    virtual void typeText(std::string_view text, KeyModifiers modifiers) = 0;

    /// Presses (@p pressed) or releases one key given by its Linux evdev code (KEY_A = 30),
    /// whatever the layout makes of it.
    virtual void keyEvent(std::uint32_t evdevCode, bool pressed) = 0;

    /// Moves the pointer to @p x, @p y in whole-screen coordinates.
    virtual void moveTo(int x, int y) = 0;
    /// Moves the pointer by @p dx, @p dy from where it is.
    virtual void moveBy(int dx, int dy) = 0;
    virtual void button(PointerButton which, bool pressed) = 0;
    /// Scrolls by whole wheel steps: positive @p vertical scrolls down, positive
    /// @p horizontal to the right.
    virtual void scroll(int vertical, int horizontal) = 0;

    /// Moves the pointer to @p x, @p y and clicks the primary button.
    virtual void click(int x, int y) {
        moveTo(x, y);
        button(PointerButton::left, true);
        button(PointerButton::left, false);
    }
};

/// Key injection through XTest on the display named by $DISPLAY. The connection is opened on
/// first use (so this never fails); a missing display surfaces as DesktopError from the calls.
std::unique_ptr<KeyInjector> makeSystemKeyInjector();

}  // namespace quindle
