#include "platform/input/KeyboardLayout.h"

#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "platform/AsciiText.h"

namespace quindle {
namespace {

constexpr std::uint32_t kEvdevOffset = 8;  // XKB key codes are evdev codes plus 8

struct StateDeleter {
    void operator()(xkb_state* state) const { xkb_state_unref(state); }
};
using StatePtr = std::unique_ptr<xkb_state, StateDeleter>;

/// The value of KEY=value or KEY="value" in /etc/default/keyboard.
std::string shellValue(const std::string& line, const std::string& key) {
    if (!line.starts_with(key + "=")) {
        return {};
    }
    std::string value = line.substr(key.size() + 1);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return value;
}

xkb_context* newContext() {
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!context) {
        throw DesktopError("Could not start xkbcommon to read the keyboard layout");
    }
    return context;
}

std::string trimLine(std::string_view text) {
    return std::string(trimAscii(text, " \t\r"));
}

std::string firstOfList(const std::string& list) {
    return trimLine(std::string_view(list).substr(0, list.find(',')));
}

}  // namespace

std::optional<LayoutName> parseGnomeInputSources(std::string_view text) {
    // Tuples of two quoted strings; the first whose kind is 'xkb'.
    for (std::size_t at = text.find('('); at != std::string_view::npos;
         at = text.find('(', at + 1)) {
        const auto close = text.find(')', at);
        if (close == std::string_view::npos) {
            break;
        }
        std::vector<std::string> quoted;
        for (std::size_t q = text.find('\'', at); q != std::string_view::npos && q < close;) {
            const auto end = text.find('\'', q + 1);
            if (end == std::string_view::npos || end > close) {
                break;
            }
            quoted.emplace_back(text.substr(q + 1, end - q - 1));
            q = text.find('\'', end + 1);
        }
        if (quoted.size() == 2 && quoted[0] == "xkb" && !quoted[1].empty()) {
            const auto plus = quoted[1].find('+');
            return LayoutName{quoted[1].substr(0, plus), plus == std::string::npos
                                                             ? std::string()
                                                             : quoted[1].substr(plus + 1)};
        }
    }
    return std::nullopt;
}

std::optional<LayoutName> parseKdeKeyboardConfig(std::string_view text) {
    bool inLayout = false;
    bool used = false;
    std::string layouts;
    std::string variants;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = std::min(text.find('\n', start), text.size());
        const std::string line = trimLine(text.substr(start, end - start));
        start = end + 1;
        if (line.starts_with('[')) {
            inLayout = line == "[Layout]";
        } else if (inLayout && line.starts_with("Use=")) {
            used = line == "Use=true";
        } else if (inLayout && line.starts_with("LayoutList=")) {
            layouts = line.substr(11);
        } else if (inLayout && line.starts_with("VariantList=")) {
            variants = line.substr(12);
        }
    }
    if (!used || firstOfList(layouts).empty()) {
        return std::nullopt;
    }
    return LayoutName{firstOfList(layouts), firstOfList(variants)};
}

std::vector<char32_t> decodeUtf8(std::string_view text) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80           ? 1
                                   : (lead >> 5) == 0x6  ? 2
                                   : (lead >> 4) == 0xe  ? 3
                                   : (lead >> 3) == 0x1e ? 4
                                                         : 0;
        if (length == 0 || i + length > text.size()) {
            ++i;
            continue;
        }
        char32_t value = length == 1 ? lead : lead & (0x7fU >> length);
        for (std::size_t k = 1; k < length; ++k) {
            value = (value << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3fU);
        }
        out.push_back(value);
        i += length;
    }
    return out;
}

std::uint32_t keysymForCharacter(char32_t c) {
    switch (c) {
        case '\r':
        case '\n':
            return XKB_KEY_Return;
        case '\t':
            return XKB_KEY_Tab;
        case '\b':
            return XKB_KEY_BackSpace;
        case 0x1b:
            return XKB_KEY_Escape;
        default:
            break;
    }
    if (c < 0x20 || c == 0x7f) {
        return XKB_KEY_NoSymbol;
    }
    return xkb_utf32_to_keysym(c);
}

std::string describeCharacter(char32_t c) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(c));
    char utf8[8] = {};
    const xkb_keysym_t keysym = xkb_utf32_to_keysym(c);
    if (c >= 0x20 && xkb_keysym_to_utf8(keysym, utf8, sizeof utf8) > 1) {
        return std::string("\u201c") + utf8 + "\u201d (" + hex + ")";
    }
    return hex;
}

KeyboardLayout::KeyboardLayout(xkb_context* context, xkb_keymap* keymap)
    : context_(context), keymap_(keymap) {
    // The masks of Shift and AltGr, and the modifier keys, as this keymap defines them.
    const auto keyOr = [this](std::uint32_t keysym, std::uint32_t fallback) {
        return keyFor(keysym).value_or(fallback);
    };
    control_ = keyOr(XKB_KEY_Control_L, control_);
    shift_ = keyOr(XKB_KEY_Shift_L, shift_);
    alt_ = keyOr(XKB_KEY_Alt_L, alt_);
    super_ = keyOr(XKB_KEY_Super_L, super_);
    shiftMask_ = modifierMask({shift_});
    // AltGr: the right Alt key where it is the level-three shift, as on most layouts.
    constexpr std::uint32_t kRightAlt = 100;
    if (keysymAt(kRightAlt, false) == XKB_KEY_ISO_Level3_Shift) {
        levelThreeKey_ = kRightAlt;
        levelThreeMask_ = modifierMask({kRightAlt});
    } else if (const auto levelThree = keyFor(XKB_KEY_ISO_Level3_Shift)) {
        levelThreeKey_ = *levelThree;
        levelThreeMask_ = modifierMask({*levelThree});
    }
}

KeyboardLayout::KeyboardLayout(KeyboardLayout&& other) noexcept {
    *this = std::move(other);
}

KeyboardLayout& KeyboardLayout::operator=(KeyboardLayout&& other) noexcept {
    if (this != &other) {
        if (keymap_) {
            xkb_keymap_unref(keymap_);
        }
        if (context_) {
            xkb_context_unref(context_);
        }
        context_ = std::exchange(other.context_, nullptr);
        keymap_ = std::exchange(other.keymap_, nullptr);
        shiftMask_ = other.shiftMask_;
        levelThreeMask_ = other.levelThreeMask_;
        levelThreeKey_ = other.levelThreeKey_;
        control_ = other.control_;
        shift_ = other.shift_;
        alt_ = other.alt_;
        super_ = other.super_;
    }
    return *this;
}

KeyboardLayout::~KeyboardLayout() {
    if (keymap_) {
        xkb_keymap_unref(keymap_);
    }
    if (context_) {
        xkb_context_unref(context_);
    }
}

KeyboardLayout KeyboardLayout::fromKeymapText(std::string_view text) {
    xkb_context* context = newContext();
    // xkbcommon reads up to a terminating NUL, which a compositor's keymap carries as well.
    const std::string copy(text.substr(0, text.find('\0')));
    xkb_keymap* keymap = xkb_keymap_new_from_string(
        context, copy.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap) {
        xkb_context_unref(context);
        throw DesktopError("The keyboard layout could not be read (xkbcommon rejected it)");
    }
    return KeyboardLayout(context, keymap);
}

KeyboardLayout KeyboardLayout::fromNames(const std::string& layout, const std::string& variant,
                                         const std::string& options) {
    xkb_context* context = newContext();
    xkb_rule_names names{};
    names.layout = layout.empty() ? nullptr : layout.c_str();
    names.variant = variant.empty() ? nullptr : variant.c_str();
    names.options = options.empty() ? nullptr : options.c_str();
    xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap) {
        xkb_context_unref(context);
        throw DesktopError("The keyboard layout \"" + layout +
                           "\" could not be loaded (is xkb-data installed?)");
    }
    return KeyboardLayout(context, keymap);
}

KeyboardLayout KeyboardLayout::systemDefault() {
    if (const char* layout = std::getenv("XKB_DEFAULT_LAYOUT"); layout && *layout) {
        return fromNames({});  // xkbcommon reads the XKB_DEFAULT_* variables itself
    }
    std::string layout;
    std::string variant;
    std::string options;
    std::ifstream in("/etc/default/keyboard");
    for (std::string line; std::getline(in, line);) {
        if (auto v = shellValue(line, "XKBLAYOUT"); !v.empty()) {
            layout = v;
        } else if (auto v2 = shellValue(line, "XKBVARIANT"); !v2.empty()) {
            variant = v2;
        } else if (auto v3 = shellValue(line, "XKBOPTIONS"); !v3.empty()) {
            options = v3;
        }
    }
    // Several layouts ("us,de"): the first is the one active at start.
    layout = layout.substr(0, layout.find(','));
    variant = variant.substr(0, variant.find(','));
    return fromNames(layout.empty() ? "us" : layout, variant, options);
}

std::string KeyboardLayout::keymapTextFor(const std::vector<std::uint32_t>& keysyms) {
    if (keysyms.size() > kMaxCustomKeys) {
        throw DesktopError("Too many different characters to type at once");
    }
    std::string codes = "  xkb_keycodes \"quindle\" {\n    minimum = 8;\n    maximum = 255;\n";
    std::string symbols = "  xkb_symbols \"quindle\" {\n";
    // The modifiers on their evdev keys, so that held modifiers still work.
    const std::pair<const char*, std::uint32_t> modifiers[] = {
        {"Control_L", 29}, {"Shift_L", 42}, {"Alt_L", 56}, {"Super_L", 125}};
    const char* modifierNames[] = {"Control", "Shift", "Mod1", "Mod4"};
    for (std::size_t i = 0; i < 4; ++i) {
        const auto& [name, code] = modifiers[i];
        codes +=
            "    <M" + std::to_string(i) + "> = " + std::to_string(code + kEvdevOffset) + ";\n";
        symbols += "    key <M" + std::to_string(i) + "> { [ " + name + " ] };\n";
        symbols += "    modifier_map " + std::string(modifierNames[i]) + " { <M" +
                   std::to_string(i) + "> };\n";
    }
    std::uint32_t code = 1;  // evdev KEY_ESC upwards, skipping the modifiers' keys
    for (std::size_t i = 0; i < keysyms.size(); ++i, ++code) {
        while (code == 29 || code == 42 || code == 56 || code == 125) {
            ++code;
        }
        char name[64];
        if (xkb_keysym_get_name(keysyms[i], name, sizeof name) <= 0) {
            throw DesktopError("A character has no keyboard symbol to type it with");
        }
        codes +=
            "    <C" + std::to_string(i) + "> = " + std::to_string(code + kEvdevOffset) + ";\n";
        symbols += "    key <C" + std::to_string(i) + "> { [ " + name + " ] };\n";
    }
    return "xkb_keymap {\n" + codes + "  };\n" +
           "  xkb_types \"quindle\" { include \"complete\" };\n"
           "  xkb_compatibility \"quindle\" { include \"complete\" };\n" +
           symbols + "  };\n};\n";
}

std::string KeyboardLayout::keymapText() const {
    char* text = xkb_keymap_get_as_string(keymap_, XKB_KEYMAP_FORMAT_TEXT_V1);
    if (!text) {
        throw DesktopError("The keyboard layout could not be written out");
    }
    std::string out(text);
    std::free(text);
    return out;
}

std::optional<std::uint32_t> KeyboardLayout::keyFor(std::uint32_t keysym) const {
    const xkb_keycode_t min = xkb_keymap_min_keycode(keymap_);
    const xkb_keycode_t max = xkb_keymap_max_keycode(keymap_);
    for (xkb_keycode_t code = min; code <= max && code >= kEvdevOffset; ++code) {
        const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap_, code, 0);
        for (xkb_level_index_t level = 0; level < levels; ++level) {
            const xkb_keysym_t* syms = nullptr;
            const int count = xkb_keymap_key_get_syms_by_level(keymap_, code, 0, level, &syms);
            for (int i = 0; i < count; ++i) {
                if (syms[i] == keysym) {
                    return code - kEvdevOffset;
                }
            }
        }
    }
    return std::nullopt;
}

std::optional<KeyPlacement> KeyboardLayout::find(std::uint32_t keysym) const {
    if (keysym == XKB_KEY_NoSymbol) {
        return std::nullopt;
    }
    const xkb_keycode_t min = xkb_keymap_min_keycode(keymap_);
    const xkb_keycode_t max = xkb_keymap_max_keycode(keymap_);
    const std::uint32_t usable = shiftMask_ | levelThreeMask_;
    // Keys of the classic range (the main block, keypad, function keys) before the extra keys
    // of multimedia keyboards, and lower levels first, so "1" is found on its own key and "€"
    // on AltGr+E in de rather than on a Euro key few keyboards have.
    constexpr xkb_keycode_t kClassicEnd = 255;
    for (const auto& [from, to] :
         {std::pair{std::max<xkb_keycode_t>(min, kEvdevOffset), std::min(max, kClassicEnd)},
          std::pair{kClassicEnd + 1, max}}) {
        for (xkb_level_index_t level = 0; level < 4; ++level) {
            for (xkb_keycode_t code = from; code <= to; ++code) {
                if (level >= xkb_keymap_num_levels_for_key(keymap_, code, 0)) {
                    continue;
                }
                const xkb_keysym_t* syms = nullptr;
                const int count = xkb_keymap_key_get_syms_by_level(keymap_, code, 0, level, &syms);
                if (count != 1 || syms[0] != keysym) {
                    continue;
                }
                xkb_mod_mask_t masks[8];
                const std::size_t maskCount =
                    xkb_keymap_key_get_mods_for_level(keymap_, code, 0, level, masks, 8);
                for (std::size_t m = 0; m < maskCount; ++m) {
                    if ((masks[m] & ~usable) != 0) {
                        continue;  // needs Caps Lock, NumLock or another modifier
                    }
                    return KeyPlacement{
                        code - kEvdevOffset,
                        shiftMask_ != 0 && (masks[m] & shiftMask_) == shiftMask_,
                        levelThreeMask_ != 0 && (masks[m] & levelThreeMask_) == levelThreeMask_};
                }
            }
        }
    }
    return std::nullopt;
}

std::uint32_t KeyboardLayout::keysymAt(std::uint32_t evdevCode, bool shift) const {
    StatePtr state(xkb_state_new(keymap_));
    if (!state) {
        return XKB_KEY_NoSymbol;
    }
    if (shift) {
        xkb_state_update_key(state.get(), shift_ + kEvdevOffset, XKB_KEY_DOWN);
    }
    return xkb_state_key_get_one_sym(state.get(), evdevCode + kEvdevOffset);
}

std::uint32_t KeyboardLayout::modifierMask(const std::vector<std::uint32_t>& pressed) const {
    StatePtr state(xkb_state_new(keymap_));
    if (!state) {
        return 0;
    }
    for (std::uint32_t code : pressed) {
        xkb_state_update_key(state.get(), code + kEvdevOffset, XKB_KEY_DOWN);
    }
    return xkb_state_serialize_mods(state.get(), XKB_STATE_MODS_DEPRESSED);
}

std::vector<KeyEvent> KeyboardLayout::eventsForKeysym(std::uint32_t keysym,
                                                      KeyModifiers modifiers) const {
    const std::optional<KeyPlacement> place = find(keysym);
    if (!place) {
        char name[64] = "?";
        xkb_keysym_get_name(keysym, name, sizeof name);
        throw DesktopError(std::string("The keyboard layout has no key for \"") + name + "\"");
    }
    std::vector<std::uint32_t> held;
    if (modifiers.control) {
        held.push_back(control_);
    }
    if (modifiers.alt) {
        held.push_back(alt_);
    }
    if (modifiers.shift || place->shift) {
        held.push_back(shift_);
    }
    if (modifiers.super) {
        held.push_back(super_);
    }
    if (place->levelThree) {
        held.push_back(levelThreeKey_);
    }
    std::vector<KeyEvent> events;
    for (std::uint32_t code : held) {
        events.push_back({code, true});
    }
    events.push_back({place->evdevCode, true});
    events.push_back({place->evdevCode, false});
    for (auto it = held.rbegin(); it != held.rend(); ++it) {
        events.push_back({*it, false});
    }
    return events;
}

std::vector<char32_t> KeyboardLayout::missingCharacters(std::string_view text) const {
    std::vector<char32_t> missing;
    for (char32_t c : decodeUtf8(text)) {
        const std::uint32_t keysym = keysymForCharacter(c);
        if (keysym != XKB_KEY_NoSymbol && !find(keysym) &&
            std::find(missing.begin(), missing.end(), c) == missing.end()) {
            missing.push_back(c);
        }
    }
    return missing;
}

std::vector<KeyEvent> KeyboardLayout::eventsForText(std::string_view text,
                                                    KeyModifiers modifiers) const {
    if (const auto missing = missingCharacters(text); !missing.empty()) {
        throw DesktopError("The keyboard layout has no key for " +
                           describeCharacter(missing.front()) + ", so it cannot be typed");
    }
    std::vector<KeyEvent> events;
    for (char32_t c : decodeUtf8(text)) {
        const std::uint32_t keysym = keysymForCharacter(c);
        if (keysym == XKB_KEY_NoSymbol) {
            continue;  // other control characters have no key
        }
        const auto more = eventsForKeysym(keysym, modifiers);
        events.insert(events.end(), more.begin(), more.end());
    }
    return events;
}

}  // namespace quindle
