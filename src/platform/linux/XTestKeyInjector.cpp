#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/KeyInjector.h"
#include "platform/linux/X11Connection.h"

namespace quindle {
namespace {

/// Where a keysym sits on the current keyboard.
struct KeyPosition {
    KeyCode keycode = 0;
    bool shifted = false;
};

/// The core keyboard mapping, fetched once per call so that layout changes are seen.
class KeyboardMap {
  public:
    explicit KeyboardMap(Display* display) {
        XDisplayKeycodes(display, &min_, &max_);
        KeySym* raw =
            XGetKeyboardMapping(display, static_cast<KeyCode>(min_), max_ - min_ + 1, &perCode_);
        if (raw) {
            syms_.assign(raw, raw + static_cast<std::size_t>((max_ - min_ + 1) * perCode_));
            XFree(raw);
        }
    }

    std::optional<KeyPosition> find(KeySym keysym) const {
        // Unshifted positions first, so "1" is found on its own key rather than elsewhere.
        for (int level = 0; level < std::min(perCode_, 2); ++level) {
            for (int code = min_; code <= max_; ++code) {
                if (at(code, level) == keysym) {
                    return KeyPosition{static_cast<KeyCode>(code), level == 1};
                }
            }
        }
        return std::nullopt;
    }

    /// A keycode with no symbols at all, free to be given one for a moment.
    std::optional<KeyCode> spare() const {
        for (int code = max_; code >= min_; --code) {
            bool empty = true;
            for (int level = 0; level < perCode_ && empty; ++level) {
                empty = at(code, level) == NoSymbol;
            }
            if (empty) {
                return static_cast<KeyCode>(code);
            }
        }
        return std::nullopt;
    }

    int symbolsPerCode() const { return perCode_; }

    /// Records that @p code now produces @p keysym on its first two levels.
    void assign(KeyCode code, KeySym keysym) {
        for (int level = 0; level < perCode_; ++level) {
            const auto index = static_cast<std::size_t>((code - min_) * perCode_ + level);
            if (index < syms_.size()) {
                syms_[index] = level < 2 ? keysym : NoSymbol;
            }
        }
    }

  private:
    KeySym at(int code, int level) const {
        const auto index = static_cast<std::size_t>((code - min_) * perCode_ + level);
        return index < syms_.size() ? syms_[index] : NoSymbol;
    }

    int min_ = 8;
    int max_ = 255;
    int perCode_ = 0;
    std::vector<KeySym> syms_;
};

std::vector<std::uint32_t> decodeUtf8(std::string_view text) {
    std::vector<std::uint32_t> out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead < 0x80           ? 1
                             : (lead >> 5) == 0x6  ? 2
                             : (lead >> 4) == 0xe  ? 3
                             : (lead >> 3) == 0x1e ? 4
                                                   : 0;
        if (length == 0 || i + length > text.size()) {
            ++i;  // not UTF-8: skipped
            continue;
        }
        std::uint32_t value = length == 1 ? lead : lead & (0x7fU >> length);
        for (std::size_t k = 1; k < length; ++k) {
            value = (value << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3fU);
        }
        out.push_back(value);
        i += length;
    }
    return out;
}

KeySym keysymForCharacter(std::uint32_t c) {
    switch (c) {
        case '\r':
        case '\n':
            return XK_Return;
        case '\t':
            return XK_Tab;
        case '\b':
            return XK_BackSpace;
        case 0x1b:
            return XK_Escape;
        default:
            break;
    }
    if ((c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff)) {
        return c;  // Latin-1 keysyms equal their code points
    }
    if (c < 0x20 || c == 0x7f) {
        return NoSymbol;
    }
    return 0x01000000 | c;
}

/// Characters the keyboard lacks are typed through spare keycodes (keycodes without symbols)
/// given that character. A client looks a key up only when it reads the event, possibly
/// after we return, so a borrowed keycode keeps its character: it is handed to another
/// character only once every spare is in use (oldest first), and restored when the injector
/// goes away.
class XTestKeyInjector final : public KeyInjector {
  public:
    ~XTestKeyInjector() override {
        std::lock_guard lock(mutex_);
        if (borrowed_.empty()) {
            return;
        }
        try {
            Display* display = connection_.display();
            connection_.beginTrap();
            for (const Borrowed& key : borrowed_) {
                std::vector<KeySym> none(static_cast<std::size_t>(key.symbolsPerCode), NoSymbol);
                XChangeKeyboardMapping(display, key.keycode, key.symbolsPerCode, none.data(), 1);
            }
            connection_.endTrap("Could not restore the keyboard");
        } catch (const DesktopError&) {
            // The display is gone, and the borrowed keys with it.
        }
    }

    void pressKey(std::uint32_t keysym, KeyModifiers modifiers) override {
        std::lock_guard lock(mutex_);
        Display* display = ready();
        connection_.beginTrap();
        KeyboardMap map(display);
        if (!map.find(keysym)) {
            borrowSpare(display, map, keysym);
            settle(display);
        }
        sendKey(display, map, keysym, modifiers);
        connection_.endTrap("Could not send the key");
    }

    void typeText(std::string_view text, KeyModifiers modifiers) override {
        std::lock_guard lock(mutex_);
        Display* display = ready();
        connection_.beginTrap();
        KeyboardMap map(display);
        std::vector<KeySym> keysyms;
        for (std::uint32_t c : decodeUtf8(text)) {
            if (const KeySym keysym = keysymForCharacter(c); keysym != NoSymbol) {
                keysyms.push_back(keysym);
            }
        }
        // Every missing character gets its key before the first key goes out, so windows see
        // the new keyboard layout once, ahead of the keys.
        bool borrowed = false;
        for (KeySym keysym : keysyms) {
            if (!map.find(keysym)) {
                borrowSpare(display, map, static_cast<std::uint32_t>(keysym));
                borrowed = true;
            }
        }
        if (borrowed) {
            settle(display);
        }
        for (KeySym keysym : keysyms) {
            sendKey(display, map, static_cast<std::uint32_t>(keysym), modifiers);
        }
        connection_.endTrap("Could not type the text");
    }

    void keyEvent(std::uint32_t evdevCode, bool pressed) override {
        std::lock_guard lock(mutex_);
        Display* display = ready();
        connection_.beginTrap();
        // The X server numbers keys as the kernel does, 8 higher.
        XTestFakeKeyEvent(display, evdevCode + 8, pressed ? True : False, CurrentTime);
        connection_.endTrap("Could not send the key");
    }

    void moveTo(int x, int y) override {
        std::lock_guard lock(mutex_);
        Display* display = ready();
        connection_.beginTrap();
        XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
        connection_.endTrap("Could not move the pointer");
    }

    void moveBy(int dx, int dy) override {
        std::lock_guard lock(mutex_);
        Display* display = ready();
        connection_.beginTrap();
        XTestFakeRelativeMotionEvent(display, dx, dy, CurrentTime);
        connection_.endTrap("Could not move the pointer");
    }

    void button(PointerButton which, bool pressed) override {
        std::lock_guard lock(mutex_);
        Display* display = ready();
        connection_.beginTrap();
        XTestFakeButtonEvent(display, buttonNumber(which), pressed ? True : False, CurrentTime);
        connection_.endTrap("Could not press the button");
    }

    void scroll(int vertical, int horizontal) override {
        std::lock_guard lock(mutex_);
        Display* display = ready();
        connection_.beginTrap();
        // X has no wheel axis: each step is a click of buttons 4/5 (up/down) or 6/7
        // (left/right).
        const auto steps = [display](int count, unsigned negative, unsigned positive) {
            for (int i = 0; i < std::abs(count); ++i) {
                const unsigned number = count < 0 ? negative : positive;
                XTestFakeButtonEvent(display, number, True, CurrentTime);
                XTestFakeButtonEvent(display, number, False, CurrentTime);
            }
        };
        steps(vertical, 4, 5);
        steps(horizontal, 6, 7);
        connection_.endTrap("Could not scroll");
    }

    void click(int x, int y) override {
        std::lock_guard lock(mutex_);
        Display* display = ready();
        connection_.beginTrap();
        XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
        connection_.endTrap("Could not click");
    }

  private:
    struct Borrowed {
        KeyCode keycode;
        int symbolsPerCode;
    };

    static unsigned buttonNumber(PointerButton which) {
        switch (which) {
            case PointerButton::left:
                return 1;
            case PointerButton::middle:
                return 2;
            case PointerButton::right:
                return 3;
        }
        return 1;
    }

    Display* ready() {
        Display* display = connection_.display();
        int event = 0;
        int error = 0;
        int major = 0;
        int minor = 0;
        if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
            throw DesktopError("The X display has no XTEST extension, so keys cannot be sent");
        }
        return display;
    }

    KeyCode modifierKey(Display* display, KeySym keysym, const char* name) {
        const KeyCode code = XKeysymToKeycode(display, keysym);
        if (code == 0) {
            throw DesktopError(std::string("The keyboard has no ") + name + " key");
        }
        return code;
    }

    void sendKey(Display* display, KeyboardMap& map, std::uint32_t keysym, KeyModifiers modifiers) {
        std::optional<KeyPosition> position = map.find(keysym);
        if (!position) {
            position = borrowSpare(display, map, keysym);
            settle(display);
        }
        modifiers.shift = modifiers.shift || position->shifted;
        std::vector<KeyCode> held;
        if (modifiers.control) {
            held.push_back(modifierKey(display, XK_Control_L, "Control"));
        }
        if (modifiers.alt) {
            held.push_back(modifierKey(display, XK_Alt_L, "Alt"));
        }
        if (modifiers.shift) {
            held.push_back(modifierKey(display, XK_Shift_L, "Shift"));
        }
        if (modifiers.super) {
            held.push_back(modifierKey(display, XK_Super_L, "Super"));
        }
        for (KeyCode code : held) {
            XTestFakeKeyEvent(display, code, True, CurrentTime);
        }
        XTestFakeKeyEvent(display, position->keycode, True, CurrentTime);
        XTestFakeKeyEvent(display, position->keycode, False, CurrentTime);
        for (auto it = held.rbegin(); it != held.rend(); ++it) {
            XTestFakeKeyEvent(display, *it, False, CurrentTime);
        }
    }

    KeyPosition borrowSpare(Display* display, KeyboardMap& map, std::uint32_t keysym) {
        std::optional<KeyCode> code = map.spare();
        if (!code && !borrowed_.empty()) {
            code = borrowed_.front().keycode;
            borrowed_.erase(borrowed_.begin());
        }
        if (!code || map.symbolsPerCode() < 1) {
            throw DesktopError("The keyboard has no free key to type this character with");
        }
        borrowed_.push_back({*code, map.symbolsPerCode()});
        std::vector<KeySym> syms(static_cast<std::size_t>(map.symbolsPerCode()), NoSymbol);
        syms[0] = keysym;
        if (syms.size() > 1) {
            syms[1] = keysym;
        }
        XChangeKeyboardMapping(display, *code, map.symbolsPerCode(), syms.data(), 1);
        map.assign(*code, keysym);
        return KeyPosition{*code, false};
    }

    /// Lets the server apply a keyboard change and windows read the notice of it before keys
    /// that depend on it arrive; a window still busy with earlier keys can miss it otherwise.
    void settle(Display* display) {
        XSync(display, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    std::mutex mutex_;
    X11Connection connection_;
    std::vector<Borrowed> borrowed_;  ///< oldest first
};

}  // namespace

std::unique_ptr<KeyInjector> makeSystemKeyInjector() {
    return std::make_unique<XTestKeyInjector>();
}

}  // namespace quindle
