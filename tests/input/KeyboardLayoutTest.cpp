// The xkbcommon layout component: keysyms and text to evdev key events, per layout.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include "platform/input/KeyboardLayout.h"

namespace quindle {
namespace {

std::vector<KeyEvent> tap(std::vector<std::uint32_t> held, std::uint32_t key) {
    std::vector<KeyEvent> events;
    for (auto code : held) {
        events.push_back({code, true});
    }
    events.push_back({key, true});
    events.push_back({key, false});
    for (auto it = held.rbegin(); it != held.rend(); ++it) {
        events.push_back({*it, false});
    }
    return events;
}

TEST(KeyboardLayoutTest, KeysymsBecomeKeysWithTheModifiersTheyNeed) {
    const KeyboardLayout us = KeyboardLayout::fromNames("us");
    const KeyboardLayout de = KeyboardLayout::fromNames("de");
    const KeyModifiers ctrlShift{.shift = true, .control = true};
    struct Case {
        const char* name;
        const KeyboardLayout& layout;
        std::uint32_t keysym;
        KeyModifiers modifiers;
        std::vector<KeyEvent> expected;
    } cases[] = {
        {"cmd+shift+t", us, XKB_KEY_t, ctrlShift, tap({KEY_LEFTCTRL, KEY_LEFTSHIFT}, KEY_T)},
        {"capital letter adds Shift", us, XKB_KEY_H, {}, tap({KEY_LEFTSHIFT}, KEY_H)},
        {"'!' is Shift+1 on us", us, XKB_KEY_exclam, {}, tap({KEY_LEFTSHIFT}, KEY_1)},
        {"'1' on its own key, not the keypad", us, XKB_KEY_1, {}, tap({}, KEY_1)},
        {"Return", us, XKB_KEY_Return, {}, tap({}, KEY_ENTER)},
        {"super+l", us, XKB_KEY_l, {.super = true}, tap({KEY_LEFTMETA}, KEY_L)},
        {"'z' sits on the y key in de", de, XKB_KEY_z, {}, tap({}, KEY_Y)},
        {"'€' is AltGr+e in de", de, XKB_KEY_EuroSign, {}, tap({KEY_RIGHTALT}, KEY_E)},
        {"'@' is AltGr+q in de", de, XKB_KEY_at, {}, tap({KEY_RIGHTALT}, KEY_Q)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.layout.eventsForKeysym(c.keysym, c.modifiers), c.expected) << c.name;
    }
}

TEST(KeyboardLayoutTest, TextTheLayoutCannotTypeIsAnErrorNamingTheCharacter) {
    const KeyboardLayout us = KeyboardLayout::fromNames("us");
    EXPECT_EQ(us.eventsForText("Hi\n", {}).size(), 4U + 2U + 2U);
    try {
        (void)us.eventsForText("Hé😀", {});
        ADD_FAILURE() << "typed a character the layout lacks";
    } catch (const DesktopError& e) {
        EXPECT_NE(std::string(e.what()).find("\u201c\u00e9\u201d (U+00E9)"), std::string::npos)
            << e.what();
    }
    EXPECT_EQ(us.missingCharacters("Hé😀ñé"), (std::vector<char32_t>{0xe9, 0x1f600, 0xf1}));
}

TEST(KeyboardLayoutTest, AMadeLayoutTypesAnyCharacterWithoutModifiers) {
    const std::vector<std::uint32_t> keysyms{XKB_KEY_H, XKB_KEY_eacute, XKB_KEY_EuroSign,
                                             0x0101f600};
    const KeyboardLayout made =
        KeyboardLayout::fromKeymapText(KeyboardLayout::keymapTextFor(keysyms));
    std::vector<std::uint32_t> keys;
    for (std::uint32_t keysym : keysyms) {
        const auto place = made.find(keysym);
        ASSERT_TRUE(place) << keysym;
        EXPECT_FALSE(place->shift || place->levelThree) << keysym;
        keys.push_back(place->evdevCode);
        EXPECT_EQ(made.keysymAt(place->evdevCode, false), keysym);
    }
    // One key each, and none of them a modifier's key.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(std::unique(keys.begin(), keys.end()), keys.end());
    for (std::uint32_t modifier : {made.controlKey(), made.shiftKey(), made.altKey()}) {
        EXPECT_EQ(std::find(keys.begin(), keys.end(), modifier), keys.end());
    }
    // Held modifiers still work there.
    EXPECT_NE(made.modifierMask({made.controlKey()}), 0U);
}

TEST(KeyboardLayoutTest, KeyCodesReadBackAsKeysymsForARecorder) {
    const KeyboardLayout de = KeyboardLayout::fromNames("de");
    EXPECT_EQ(de.keysymAt(KEY_Y, false), static_cast<std::uint32_t>(XKB_KEY_z));
    EXPECT_EQ(de.keysymAt(KEY_2, true), static_cast<std::uint32_t>(XKB_KEY_quotedbl));
}

}  // namespace
}  // namespace quindle

namespace quindle {
namespace {

TEST(DesktopLayoutNamesTest, GnomeInputSourcesAndKdeConfigurationAreRead) {
    struct Case {
        const char* name;
        std::optional<LayoutName> read;
        std::optional<LayoutName> expected;
    } cases[] = {
        {"GNOME: first xkb source with its variant",
         parseGnomeInputSources("[('ibus', 'mozc-jp'), ('xkb', 'de+nodeadkeys'), ('xkb', 'us')]\n"),
         LayoutName{"de", "nodeadkeys"}},
        {"GNOME: plain layout", parseGnomeInputSources("[('xkb', 'fr')]\n"), LayoutName{"fr", ""}},
        {"GNOME: empty list", parseGnomeInputSources("@a(ss) []\n"), std::nullopt},
        {"KDE: layouts in use",
         parseKdeKeyboardConfig("[Layout]\nDisplayNames=,\nLayoutList=de,us\nUse=true\n"
                                "VariantList=nodeadkeys,\n"),
         LayoutName{"de", "nodeadkeys"}},
        {"KDE: its own layouts switched off",
         parseKdeKeyboardConfig("[Layout]\nLayoutList=de\nUse=false\n"), std::nullopt},
        {"KDE: another group's keys", parseKdeKeyboardConfig("[Other]\nLayoutList=de\nUse=true\n"),
         std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.read, c.expected) << c.name;
    }
}

}  // namespace
}  // namespace quindle
