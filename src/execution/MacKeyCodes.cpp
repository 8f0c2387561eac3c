#include "execution/MacKeyCodes.h"

#include <array>
#include <utility>

namespace quindle {
namespace {

// X keysym values (X11/keysymdef.h, XF86keysym.h); spelled out so that no X header is needed.
namespace ks {
constexpr std::uint32_t Return = 0xff0d, Tab = 0xff09, BackSpace = 0xff08, Escape = 0xff1b,
                        Delete = 0xffff, Home = 0xff50, Left = 0xff51, Up = 0xff52, Right = 0xff53,
                        Down = 0xff54, Prior = 0xff55, Next = 0xff56, End = 0xff57, Help = 0xff6a,
                        Menu = 0xff67, Clear = 0xff0b, F1 = 0xffbe, ShiftL = 0xffe1,
                        ShiftR = 0xffe2, ControlL = 0xffe3, ControlR = 0xffe4, CapsLock = 0xffe5,
                        AltL = 0xffe9, AltR = 0xffea, KpEnter = 0xff8d, KpMultiply = 0xffaa,
                        KpAdd = 0xffab, KpSubtract = 0xffad, KpDecimal = 0xffae, KpDivide = 0xffaf,
                        Kp0 = 0xffb0, KpEqual = 0xffbd, Section = 0xa7,
                        AudioLowerVolume = 0x1008ff11, AudioMute = 0x1008ff12,
                        AudioRaiseVolume = 0x1008ff13, IsoLeftTab = 0xfe20, MetaL = 0xffe7,
                        MetaR = 0xffe8;
constexpr std::uint32_t f(int n) {
    return F1 + static_cast<std::uint32_t>(n - 1);
}
constexpr std::uint32_t kp(int n) {
    return Kp0 + static_cast<std::uint32_t>(n);
}
}  // namespace ks

constexpr std::array kTable{
    MacKey{0, 'a', "a"},
    MacKey{1, 's', "s"},
    MacKey{2, 'd', "d"},
    MacKey{3, 'f', "f"},
    MacKey{4, 'h', "h"},
    MacKey{5, 'g', "g"},
    MacKey{6, 'z', "z"},
    MacKey{7, 'x', "x"},
    MacKey{8, 'c', "c"},
    MacKey{9, 'v', "v"},
    MacKey{10, ks::Section, "section"},
    MacKey{11, 'b', "b"},
    MacKey{12, 'q', "q"},
    MacKey{13, 'w', "w"},
    MacKey{14, 'e', "e"},
    MacKey{15, 'r', "r"},
    MacKey{16, 'y', "y"},
    MacKey{17, 't', "t"},
    MacKey{18, '1', "1"},
    MacKey{19, '2', "2"},
    MacKey{20, '3', "3"},
    MacKey{21, '4', "4"},
    MacKey{22, '6', "6"},
    MacKey{23, '5', "5"},
    MacKey{24, '=', "="},
    MacKey{25, '9', "9"},
    MacKey{26, '7', "7"},
    MacKey{27, '-', "-"},
    MacKey{28, '8', "8"},
    MacKey{29, '0', "0"},
    MacKey{30, ']', "]"},
    MacKey{31, 'o', "o"},
    MacKey{32, 'u', "u"},
    MacKey{33, '[', "["},
    MacKey{34, 'i', "i"},
    MacKey{35, 'p', "p"},
    MacKey{36, ks::Return, "return"},
    MacKey{37, 'l', "l"},
    MacKey{38, 'j', "j"},
    MacKey{39, '\'', "'"},
    MacKey{40, 'k', "k"},
    MacKey{41, ';', ";"},
    MacKey{42, '\\', "\\"},
    MacKey{43, ',', ","},
    MacKey{44, '/', "/"},
    MacKey{45, 'n', "n"},
    MacKey{46, 'm', "m"},
    MacKey{47, '.', "."},
    MacKey{48, ks::Tab, "tab"},
    MacKey{49, ' ', "space"},
    MacKey{50, '`', "`"},
    MacKey{51, ks::BackSpace, "delete"},
    MacKey{53, ks::Escape, "escape"},
    MacKey{54, ks::ControlR, "right command"},
    MacKey{55, ks::ControlL, "command"},
    MacKey{56, ks::ShiftL, "shift"},
    MacKey{57, ks::CapsLock, "caps lock"},
    MacKey{58, ks::AltL, "option"},
    MacKey{59, ks::ControlL, "control"},
    MacKey{60, ks::ShiftR, "right shift"},
    MacKey{61, ks::AltR, "right option"},
    MacKey{62, ks::ControlR, "right control"},
    MacKey{64, ks::f(17), "f17"},
    MacKey{65, ks::KpDecimal, "keypad ."},
    MacKey{67, ks::KpMultiply, "keypad *"},
    MacKey{69, ks::KpAdd, "keypad +"},
    MacKey{71, ks::Clear, "keypad clear"},
    MacKey{72, ks::AudioRaiseVolume, "volume up"},
    MacKey{73, ks::AudioLowerVolume, "volume down"},
    MacKey{74, ks::AudioMute, "mute"},
    MacKey{75, ks::KpDivide, "keypad /"},
    MacKey{76, ks::KpEnter, "keypad enter"},
    MacKey{78, ks::KpSubtract, "keypad -"},
    MacKey{79, ks::f(18), "f18"},
    MacKey{80, ks::f(19), "f19"},
    MacKey{81, ks::KpEqual, "keypad ="},
    MacKey{82, ks::kp(0), "keypad 0"},
    MacKey{83, ks::kp(1), "keypad 1"},
    MacKey{84, ks::kp(2), "keypad 2"},
    MacKey{85, ks::kp(3), "keypad 3"},
    MacKey{86, ks::kp(4), "keypad 4"},
    MacKey{87, ks::kp(5), "keypad 5"},
    MacKey{88, ks::kp(6), "keypad 6"},
    MacKey{89, ks::kp(7), "keypad 7"},
    MacKey{90, ks::f(20), "f20"},
    MacKey{91, ks::kp(8), "keypad 8"},
    MacKey{92, ks::kp(9), "keypad 9"},
    MacKey{96, ks::f(5), "f5"},
    MacKey{97, ks::f(6), "f6"},
    MacKey{98, ks::f(7), "f7"},
    MacKey{99, ks::f(3), "f3"},
    MacKey{100, ks::f(8), "f8"},
    MacKey{101, ks::f(9), "f9"},
    MacKey{103, ks::f(11), "f11"},
    MacKey{105, ks::f(13), "f13"},
    MacKey{106, ks::f(16), "f16"},
    MacKey{107, ks::f(14), "f14"},
    MacKey{109, ks::f(10), "f10"},
    MacKey{110, ks::Menu, "menu"},
    MacKey{111, ks::f(12), "f12"},
    MacKey{113, ks::f(15), "f15"},
    MacKey{114, ks::Help, "help"},
    MacKey{115, ks::Home, "home"},
    MacKey{116, ks::Prior, "pageup"},
    MacKey{117, ks::Delete, "forwarddelete"},
    MacKey{118, ks::f(4), "f4"},
    MacKey{119, ks::End, "end"},
    MacKey{120, ks::f(2), "f2"},
    MacKey{121, ks::Next, "pagedown"},
    MacKey{122, ks::f(1), "f1"},
    MacKey{123, ks::Left, "left"},
    MacKey{124, ks::Right, "right"},
    MacKey{125, ks::Down, "down"},
    MacKey{126, ks::Up, "up"},
};

// Keysyms that only occur in the recording direction: shifted symbols of the US layout and
// keys whose forward mapping is shared. Where a keysym has two Mac keys the first wins.
constexpr std::array<std::pair<std::uint32_t, int>, 24> kExtraReverse{{
    {'!', 18},       {'@', 19},
    {'#', 20},       {'$', 21},
    {'%', 23},       {'^', 22},
    {'&', 26},       {'*', 28},
    {'(', 25},       {')', 29},
    {'_', 27},       {'+', 24},
    {'{', 33},       {'}', 30},
    {'|', 42},       {':', 41},
    {'"', 39},       {'<', 43},
    {'>', 47},       {'?', 44},
    {'~', 50},       {ks::IsoLeftTab, 48},
    {ks::MetaL, 58}, {ks::MetaR, 61},
}};

}  // namespace

std::span<const MacKey> macKeyTable() {
    return kTable;
}

const MacKey* findMacKey(int macCode) {
    for (const auto& key : kTable) {
        if (key.macCode == macCode) {
            return &key;
        }
    }
    return nullptr;
}

std::optional<std::uint32_t> keysymForMacKeyCode(int macCode) {
    if (const MacKey* key = findMacKey(macCode)) {
        return key->keysym;
    }
    return std::nullopt;
}

std::optional<int> macKeyCodeForKeysym(std::uint32_t keysym) {
    if (keysym >= 'A' && keysym <= 'Z') {
        keysym += 'a' - 'A';
    }
    // Control is the shortcut modifier on the desktop and stands for command in recordings.
    if (keysym == ks::ControlL) {
        return 55;
    }
    if (keysym == ks::ControlR) {
        return 54;
    }
    for (const auto& key : kTable) {
        if (key.keysym == keysym) {
            return key.macCode;
        }
    }
    for (const auto& [sym, code] : kExtraReverse) {
        if (sym == keysym) {
            return code;
        }
    }
    return std::nullopt;
}

}  // namespace quindle
