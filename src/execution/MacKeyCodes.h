#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace quindle {

/// @brief One key of the Mac keyboard: its macOS virtual key code (US layout position), the X
/// keysym of the same key on a PC keyboard, and a readable name.
struct MacKey {
    int macCode;
    std::uint32_t keysym;
    std::string_view name;  ///< "a", "return", "f5", "keypad 1", "command", ...
};

/// Every Mac key Quindle can send or record, in key-code order. Modifier keys follow the
/// desktop mapping: command and control both send Control, option sends Alt.
std::span<const MacKey> macKeyTable();

/// The keysym a macOS virtual key code sends, or nothing for codes without a PC key.
std::optional<std::uint32_t> keysymForMacKeyCode(int macCode);

/// The macOS virtual key code for an X keysym, for turning recorded X events into Mac terms.
/// Shifted keysyms map to their key ("A" and "!" give the codes of "a" and "1", US layout);
/// Control is recorded as command and Alt as option. Nothing for keysyms without a Mac key.
std::optional<int> macKeyCodeForKeysym(std::uint32_t keysym);

/// The table entry for a macOS virtual key code.
const MacKey* findMacKey(int macCode);

}  // namespace quindle
