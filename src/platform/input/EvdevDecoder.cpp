#include "platform/input/EvdevDecoder.h"

#include <linux/input-event-codes.h>
#include <xkbcommon/xkbcommon-keysyms.h>

namespace quindle {
namespace {

/// The flag a modifier keysym stands for in a recording; nothing for keysyms that are no
/// modifier, 0 for modifiers the recording leaves out.
std::optional<std::uint64_t> modifierFlag(std::uint32_t keysym) {
    switch (keysym) {
        case XKB_KEY_Control_L:
        case XKB_KEY_Control_R:
            return InputEvent::kCommandFlag;  // the primary shortcut modifier, as on X11
        case XKB_KEY_Shift_L:
        case XKB_KEY_Shift_R:
            return InputEvent::kShiftFlag;
        case XKB_KEY_Alt_L:
        case XKB_KEY_Alt_R:
        case XKB_KEY_Meta_L:
        case XKB_KEY_Meta_R:
            return InputEvent::kOptionFlag;
        case XKB_KEY_Caps_Lock:
        case XKB_KEY_Shift_Lock:
        case XKB_KEY_Super_L:
        case XKB_KEY_Super_R:
        case XKB_KEY_Hyper_L:
        case XKB_KEY_Hyper_R:
        case XKB_KEY_ISO_Level3_Shift:
        case XKB_KEY_ISO_Level5_Shift:
        case XKB_KEY_Mode_switch:
        case XKB_KEY_Num_Lock:
            return 0;
        default:
            return std::nullopt;
    }
}

}  // namespace

EvdevDecoder::EvdevDecoder(const KeyboardLayout& layout, const KeysymTranslator& translate) {
    for (std::uint32_t code = 1; code < kKeys; ++code) {
        const std::uint32_t plain = layout.keysymAt(code, false);
        if (const auto flag = modifierFlag(plain)) {
            keys_[code] = {std::nullopt, true, *flag};
            continue;
        }
        for (const bool shift : {false, true}) {
            const std::uint32_t keysym = shift ? layout.keysymAt(code, true) : plain;
            if (keysym == XKB_KEY_NoSymbol) {
                continue;
            }
            if (const auto mac = translate(keysym)) {
                keys_[code].macKeyCode = *mac;
                break;
            }
        }
    }
}

std::optional<InputEvent> EvdevDecoder::decode(int device, std::uint16_t type, std::uint16_t code,
                                               std::int32_t value) {
    if (type != EV_KEY) {
        return std::nullopt;
    }
    InputEvent event;
    if (code == BTN_LEFT || code == BTN_RIGHT) {
        if (value != 1) {
            return std::nullopt;
        }
        event.kind =
            code == BTN_LEFT ? InputEvent::Kind::leftMouseDown : InputEvent::Kind::rightMouseDown;
        event.positionKnown = false;
        return event;
    }
    if (code >= kKeys) {
        return std::nullopt;
    }
    const Key& key = keys_[code];
    if (key.modifier) {
        if (value != 2) {
            auto& held = held_[device];
            held[code] = value == 1;
        }
        return std::nullopt;
    }
    // 0 is a release, 2 a repeat of a key still held: neither is a new key press.
    if (value != 1 || !key.macKeyCode) {
        return std::nullopt;
    }
    event.kind = InputEvent::Kind::keyDown;
    event.keyCode = *key.macKeyCode;
    event.flags = heldFlags();
    return event;
}

void EvdevDecoder::hold(int device, const std::vector<std::uint16_t>& codes) {
    auto& held = held_[device];
    held.fill(false);
    for (const std::uint16_t code : codes) {
        if (code < kKeys && keys_[code].modifier) {
            held[code] = true;
        }
    }
}

std::uint64_t EvdevDecoder::heldFlags() const {
    std::uint64_t flags = 0;
    for (const auto& [device, held] : held_) {
        for (std::size_t code = 0; code < kKeys; ++code) {
            if (held[code]) {
                flags |= keys_[code].flag;
            }
        }
    }
    return flags;
}

}  // namespace quindle
