#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "platform/InputCapture.h"
#include "platform/input/KeyboardLayout.h"

namespace quindle {

/// @brief Turns the records that Linux input devices deliver (struct input_event's type, code
/// and value) into the recording's input events, through the user's keyboard layout.
///
/// A key is known by the keysym its evdev code gives on the layout without Shift (with Shift
/// for keys whose first level has no Mac key, such as the keypad digits), so a German "z" is
/// recorded as "z" wherever the key sits. Control counts as the command flag, Shift as shift,
/// Alt as option; other modifier keys (AltGr, Super, Caps Lock) are held but not reported.
/// Key repeats and releases make no event. Mouse buttons make clicks without a position:
/// evdev knows nothing of the screen. Held modifiers are kept per device, so a keyboard that
/// goes away takes its held keys with it. One thread at a time.
class EvdevDecoder {
  public:
    /// The macOS virtual key code of a keysym, or nothing for keys without one.
    using KeysymTranslator = std::function<std::optional<int>(std::uint32_t keysym)>;

    EvdevDecoder(const KeyboardLayout& layout, const KeysymTranslator& translate);

    /// One record of @p device; the event it makes, if any.
    std::optional<InputEvent> decode(int device, std::uint16_t type, std::uint16_t code,
                                     std::int32_t value);

    /// Forgets what @p device holds (it went away, or it dropped records and cannot say).
    void forget(int device) { held_.erase(device); }
    /// What @p device holds is exactly the keys in @p codes (as the device reports after it
    /// dropped records).
    void hold(int device, const std::vector<std::uint16_t>& codes);

  private:
    struct Key {
        std::optional<int> macKeyCode;  // keys a recording reports
        bool modifier = false;
        std::uint64_t flag = 0;  // of modifiers the recording reports
    };
    static constexpr std::size_t kKeys = 256;

    std::uint64_t heldFlags() const;

    std::array<Key, kKeys> keys_{};
    std::map<int, std::array<bool, kKeys>> held_;
};

}  // namespace quindle
