#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/KeyInjector.h"

struct xkb_context;
struct xkb_keymap;

namespace quindle {

/// @brief One key going down or up, by Linux evdev code (KEY_A = 30).
struct KeyEvent {
    std::uint32_t evdevCode = 0;
    bool pressed = false;
    bool operator==(const KeyEvent&) const = default;
};

/// @brief Where a keysym sits on a layout: its key and the level modifiers that reach it.
struct KeyPlacement {
    std::uint32_t evdevCode = 0;
    bool shift = false;
    bool levelThree = false;  ///< AltGr
};

/// @brief A keyboard layout (an XKB keymap compiled by xkbcommon) that turns keysyms and text
/// into the key events that produce them, and key codes back into keysyms.
///
/// Shared by every backend that sends key codes rather than characters (the portal's keycode
/// path, the wlroots virtual keyboard, uinput) and meant for an evdev recorder too. Immutable
/// once built, so it may be read from several threads.
class KeyboardLayout {
  public:
    /// Compiles keymap text in the XKB text format (as a compositor hands it out). Throws
    /// DesktopError when xkbcommon rejects it.
    static KeyboardLayout fromKeymapText(std::string_view text);
    /// Compiles the layout named by rules/model/layout/variant/options; empty names take
    /// xkbcommon's defaults (and its XKB_DEFAULT_* variables).
    static KeyboardLayout fromNames(const std::string& layout, const std::string& variant = {},
                                    const std::string& options = {});
    /// The layout the user has set for the system: XKB_DEFAULT_LAYOUT when set, else
    /// XKBLAYOUT/XKBVARIANT/XKBOPTIONS from /etc/default/keyboard, else "us".
    static KeyboardLayout systemDefault();

    /// A keymap whose keys produce exactly @p keysyms, one per key on the first level (so no
    /// modifier is needed), plus Control, Shift, Alt and Super on their usual keys. It lets a
    /// virtual keyboard type characters the user's layout lacks. At most kMaxCustomKeys.
    static std::string keymapTextFor(const std::vector<std::uint32_t>& keysyms);
    static constexpr std::size_t kMaxCustomKeys = 200;

    KeyboardLayout(KeyboardLayout&&) noexcept;
    KeyboardLayout& operator=(KeyboardLayout&&) noexcept;
    ~KeyboardLayout();

    /// The keymap as XKB text, for uploading it to a compositor.
    std::string keymapText() const;

    /// The lowest level of the first key that produces @p keysym with at most Shift and AltGr.
    std::optional<KeyPlacement> find(std::uint32_t keysym) const;

    /// The keysym @p evdevCode gives on the first group with or without Shift; 0 for none.
    std::uint32_t keysymAt(std::uint32_t evdevCode, bool shift) const;

    /// The key events that press and release @p keysym with @p modifiers held (and Shift or
    /// AltGr where the layout needs them). Throws DesktopError when no key produces it.
    std::vector<KeyEvent> eventsForKeysym(std::uint32_t keysym, KeyModifiers modifiers) const;

    /// The key events that type @p text (UTF-8), each character with @p modifiers held.
    /// Throws DesktopError naming the first character the layout cannot produce, before any
    /// event is made.
    std::vector<KeyEvent> eventsForText(std::string_view text, KeyModifiers modifiers) const;

    /// The characters of @p text this layout has no key for, each once, in order of first use.
    std::vector<char32_t> missingCharacters(std::string_view text) const;

    /// The XKB modifier mask (depressed) that holding the keys in @p pressed gives, for
    /// protocols that carry modifier state beside the keys.
    std::uint32_t modifierMask(const std::vector<std::uint32_t>& pressed) const;

    /// The evdev code of the left-hand key of each modifier on this layout.
    std::uint32_t controlKey() const { return control_; }
    std::uint32_t shiftKey() const { return shift_; }
    std::uint32_t altKey() const { return alt_; }
    std::uint32_t superKey() const { return super_; }

  private:
    KeyboardLayout(xkb_context* context, xkb_keymap* keymap);
    std::optional<std::uint32_t> keyFor(std::uint32_t keysym) const;

    xkb_context* context_ = nullptr;
    xkb_keymap* keymap_ = nullptr;
    std::uint32_t shiftMask_ = 0;
    std::uint32_t levelThreeMask_ = 0;
    std::uint32_t levelThreeKey_ = 0;
    std::uint32_t control_ = 29;  // KEY_LEFTCTRL
    std::uint32_t shift_ = 42;    // KEY_LEFTSHIFT
    std::uint32_t alt_ = 56;      // KEY_LEFTALT
    std::uint32_t super_ = 125;   // KEY_LEFTMETA
};

/// @brief An XKB layout and variant by name ("de", "nodeadkeys").
struct LayoutName {
    std::string layout;
    std::string variant;
    bool operator==(const LayoutName&) const = default;
};

/// The first XKB source of GNOME's input sources as `gsettings get` prints them
/// ("[('xkb', 'de+nodeadkeys'), ('ibus', 'mozc')]"); nothing when there is none.
std::optional<LayoutName> parseGnomeInputSources(std::string_view text);

/// The first layout of KDE's kxkbrc when its own layouts are in use ([Layout] Use=true,
/// LayoutList, VariantList); nothing otherwise.
std::optional<LayoutName> parseKdeKeyboardConfig(std::string_view text);

/// The code points of @p text (UTF-8); bytes that are not UTF-8 are skipped.
std::vector<char32_t> decodeUtf8(std::string_view text);

/// The keysym a character is typed with: Return, Tab, BackSpace and Escape for their control
/// characters, the Unicode keysym otherwise; 0 for other control characters.
std::uint32_t keysymForCharacter(char32_t c);

/// "“é” (U+00E9)": a character named for a message.
std::string describeCharacter(char32_t c);

}  // namespace quindle
