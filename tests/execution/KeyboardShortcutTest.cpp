#include <gtest/gtest.h>

#include "execution/KeyboardShortcut.h"
#include "execution/MacKeyCodes.h"

namespace quindle {
namespace {

std::string scriptFor(const std::string& combo) {
    const auto parsed = parseKeyCombo(combo);
    return parsed ? keyboardScript(*parsed) : "<none>";
}

std::string keyCode(int code, const std::string& modifiers = "") {
    return "tell application \"System Events\"\n    key code " + std::to_string(code) +
           (modifiers.empty() ? "" : " using {" + modifiers + "}") + "\nend tell";
}

std::string keystroke(const std::string& text, const std::string& modifiers = "") {
    return "tell application \"System Events\"\n    keystroke \"" + text + "\"" +
           (modifiers.empty() ? "" : " using {" + modifiers + "}") + "\nend tell";
}

TEST(KeyboardShortcutTest, GeneratesTheScriptForEachForm) {
    struct Case {
        std::string combo;
        std::string script;
    };
    const std::vector<Case> cases{
        {"cmd+space",
         "tell application \"System Events\"\n    key code 49 using {command down}\nend tell"},
        {"CMD+T", keyCode(17, "command down")},
        {"cmd + t", keyCode(17, "command down")},
        {"cmd+shift+t", keyCode(17, "command down, shift down")},
        {"\u2318+\u21e7+\u2325+\u2303+a",
         keyCode(0, "command down, shift down, option down, control down")},
        {"opt+alt+ctrl+control+f5",
         keyCode(96, "option down, option down, control down, control down")},
        {"cmd+command+a", keyCode(0, "command down, command down")},
        {"t", keyCode(17)},
        {"cmd+shift", keystroke("shift", "command down")},
        {"hyper+a", keyCode(0)},
        {"ctrl+f13", keystroke("f13", "control down")},
        {"\u00e9", keystroke("\u00e9")},
        {"+cmd++k+", keyCode(40, "command down")},
        {"cmd+ ", keystroke("", "command down")},
        {"cmd\t+\tslash", keystroke("slash", "command down")},
        {"super+l", keyCode(37, "super down")},
        {"win+meta+e", keyCode(14, "super down, super down")},
        // Quotes and backslashes in typed keys are escaped, so they cannot break the script.
        {"cmd+\"", keystroke("\\\"", "command down")},
        {"a\"b", keystroke("a\\\"b")},
        {"\\", keyCode(42)},
        {"\u00c9", keystroke("\u00e9")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scriptFor(c.combo), c.script) << c.combo;
    }
}

TEST(KeyboardShortcutTest, SynonymsShareTheirCode) {
    for (const auto& [a, b] : std::vector<std::pair<std::string, std::string>>{
             {"enter", "return"}, {"esc", "escape"}, {"backspace", "delete"}}) {
        EXPECT_EQ(keyCodeForKeyName(a), keyCodeForKeyName(b)) << a;
    }
    EXPECT_EQ(keyCodeForKeyName("return"), 36);
    EXPECT_EQ(keyCodeForKeyName("escape"), 53);
    EXPECT_EQ(keyCodeForKeyName("delete"), 51);
    EXPECT_EQ(keyCodeForKeyName("forwarddelete"), 117);
    EXPECT_FALSE(keyCodeForKeyName("f13"));
    EXPECT_FALSE(keyCodeForKeyName("+"));
}

TEST(KeyboardShortcutTest, EveryNamedKeyHasADesktopKey) {
    const std::vector<std::string> names{"a",
                                         "b",
                                         "c",
                                         "d",
                                         "e",
                                         "f",
                                         "g",
                                         "h",
                                         "i",
                                         "j",
                                         "k",
                                         "l",
                                         "m",
                                         "n",
                                         "o",
                                         "p",
                                         "q",
                                         "r",
                                         "s",
                                         "t",
                                         "u",
                                         "v",
                                         "w",
                                         "x",
                                         "y",
                                         "z",
                                         "0",
                                         "1",
                                         "2",
                                         "3",
                                         "4",
                                         "5",
                                         "6",
                                         "7",
                                         "8",
                                         "9",
                                         "f1",
                                         "f2",
                                         "f3",
                                         "f4",
                                         "f5",
                                         "f6",
                                         "f7",
                                         "f8",
                                         "f9",
                                         "f10",
                                         "f11",
                                         "f12",
                                         "escape",
                                         "esc",
                                         "delete",
                                         "backspace",
                                         "forwarddelete",
                                         "tab",
                                         "return",
                                         "enter",
                                         "space",
                                         "up",
                                         "down",
                                         "left",
                                         "right",
                                         "home",
                                         "end",
                                         "pageup",
                                         "pagedown",
                                         "-",
                                         "=",
                                         "[",
                                         "]",
                                         "\\",
                                         ";",
                                         "'",
                                         ",",
                                         ".",
                                         "/",
                                         "`"};
    ASSERT_EQ(names.size(), 76U);
    for (const auto& name : names) {
        const auto code = keyCodeForKeyName(name);
        ASSERT_TRUE(code) << name;
        EXPECT_TRUE(keysymForMacKeyCode(*code)) << name;
    }
}

TEST(KeyboardShortcutTest, EmptyCombinationsHaveNoKey) {
    for (const std::string combo : {"", "+", "+++"}) {
        EXPECT_FALSE(parseKeyCombo(combo)) << combo;
    }
}

TEST(MacKeyCodesTest, MapsKeysBothWays) {
    struct Case {
        int code;
        std::uint32_t keysym;
    };
    // Letters, digits, punctuation, named keys and function keys of the US layout.
    for (const auto& c : std::vector<Case>{
             {0, 'a'},      {17, 't'},     {29, '0'},     {18, '1'},     {42, '\\'},
             {50, '`'},     {36, 0xff0d},  {48, 0xff09},  {49, ' '},     {51, 0xff08},
             {53, 0xff1b},  {117, 0xffff}, {123, 0xff51}, {126, 0xff52}, {116, 0xff55},
             {122, 0xffbe}, {111, 0xffc9}, {105, 0xffca}, {76, 0xff8d},  {82, 0xffb0}}) {
        EXPECT_EQ(keysymForMacKeyCode(c.code), c.keysym) << c.code;
        EXPECT_EQ(macKeyCodeForKeysym(c.keysym), c.code) << c.code;
    }
    EXPECT_FALSE(keysymForMacKeyCode(52));
    EXPECT_FALSE(keysymForMacKeyCode(200));
}

TEST(MacKeyCodesTest, RecordsShiftedSymbolsAndModifiersInMacTerms) {
    EXPECT_EQ(macKeyCodeForKeysym('A'), 0);
    EXPECT_EQ(macKeyCodeForKeysym('!'), 18);
    EXPECT_EQ(macKeyCodeForKeysym('?'), 44);
    EXPECT_EQ(macKeyCodeForKeysym(0xffe3), 55);  // Control_L is recorded as command
    EXPECT_EQ(macKeyCodeForKeysym(0xffe9), 58);  // Alt_L as option
    EXPECT_EQ(macKeyCodeForKeysym(0xffe1), 56);
    EXPECT_EQ(keysymForMacKeyCode(55), 0xffe3U);  // command sends Control
    EXPECT_EQ(keysymForMacKeyCode(59), 0xffe3U);
    EXPECT_FALSE(macKeyCodeForKeysym(0x1234567));
    for (const auto& key : macKeyTable()) {
        const auto back = macKeyCodeForKeysym(key.keysym);
        ASSERT_TRUE(back) << key.name;
        EXPECT_EQ(keysymForMacKeyCode(*back), key.keysym) << key.name;
    }
}

}  // namespace
}  // namespace quindle
