#include "execution/KeyboardShortcut.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <array>
#include <utility>

namespace quindle {
namespace {

constexpr std::array<std::pair<std::string_view, int>, 76> kKeyCodes{{
    {"a", 0},
    {"b", 11},
    {"c", 8},
    {"d", 2},
    {"e", 14},
    {"f", 3},
    {"g", 5},
    {"h", 4},
    {"i", 34},
    {"j", 38},
    {"k", 40},
    {"l", 37},
    {"m", 46},
    {"n", 45},
    {"o", 31},
    {"p", 35},
    {"q", 12},
    {"r", 15},
    {"s", 1},
    {"t", 17},
    {"u", 32},
    {"v", 9},
    {"w", 13},
    {"x", 7},
    {"y", 16},
    {"z", 6},
    {"0", 29},
    {"1", 18},
    {"2", 19},
    {"3", 20},
    {"4", 21},
    {"5", 23},
    {"6", 22},
    {"7", 26},
    {"8", 28},
    {"9", 25},
    {"f1", 122},
    {"f2", 120},
    {"f3", 99},
    {"f4", 118},
    {"f5", 96},
    {"f6", 97},
    {"f7", 98},
    {"f8", 100},
    {"f9", 101},
    {"f10", 109},
    {"f11", 103},
    {"f12", 111},
    {"escape", 53},
    {"esc", 53},
    {"delete", 51},
    {"backspace", 51},
    {"forwarddelete", 117},
    {"tab", 48},
    {"return", 36},
    {"enter", 36},
    {"space", 49},
    {"up", 126},
    {"down", 125},
    {"left", 123},
    {"right", 124},
    {"home", 115},
    {"end", 119},
    {"pageup", 116},
    {"pagedown", 121},
    {"-", 27},
    {"=", 24},
    {"[", 33},
    {"]", 30},
    {"\\", 42},
    {";", 41},
    {"'", 39},
    {",", 43},
    {".", 47},
    {"/", 44},
    {"`", 50},
}};

constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kModifiers{{
    {"cmd", "command down"},
    {"command", "command down"},
    {"\u2318", "command down"},
    {"shift", "shift down"},
    {"\u21e7", "shift down"},
    {"alt", "option down"},
    {"option", "option down"},
    {"opt", "option down"},
    {"\u2325", "option down"},
    {"ctrl", "control down"},
    {"control", "control down"},
    {"\u2303", "control down"},
    // The desktop's own Super key; System Events has no word for it.
    {"super", "super down"},
    {"meta", "super down"},
    {"win", "super down"},
}};

std::string lowerCased(std::string_view text) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

/// Length of the horizontal white-space character at @p pos (space, tab, or a Unicode space
/// separator), or 0.
std::size_t horizontalSpaceAt(std::string_view s, std::size_t pos) {
    static constexpr std::array<std::string_view, 17> kSpaces{
        " ",      "\t",     "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004",
        "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200a", "\u202f", "\u3000"};
    for (auto space : kSpaces) {
        if (s.substr(pos, space.size()) == space) {
            return space.size();
        }
    }
    if (s.substr(pos, 3) == "\u205f") {
        return 3;
    }
    return 0;
}

std::string trimHorizontal(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        const std::size_t n = horizontalSpaceAt(s, begin);
        if (n == 0) {
            break;
        }
        begin += n;
    }
    std::size_t end = s.size();
    bool trimmed = true;
    while (trimmed && end > begin) {
        trimmed = false;
        for (std::size_t width = 1; width <= 3 && width <= end - begin; ++width) {
            if (horizontalSpaceAt(s, end - width) == width) {
                end -= width;
                trimmed = true;
                break;
            }
        }
    }
    return std::string(s.substr(begin, end - begin));
}

}  // namespace

std::optional<int> keyCodeForKeyName(std::string_view name) {
    for (const auto& [candidate, code] : kKeyCodes) {
        if (candidate == name) {
            return code;
        }
    }
    return std::nullopt;
}

std::optional<KeyCombo> parseKeyCombo(std::string_view combo) {
    const std::string lower = lowerCased(combo);
    std::vector<std::string> pieces;
    std::size_t begin = 0;
    while (begin <= lower.size()) {
        std::size_t end = lower.find('+', begin);
        if (end == std::string::npos) {
            end = lower.size();
        }
        if (end > begin) {
            pieces.push_back(trimHorizontal(std::string_view(lower).substr(begin, end - begin)));
        }
        begin = end + 1;
    }
    if (pieces.empty()) {
        return std::nullopt;
    }
    KeyCombo result;
    result.key = pieces.back();
    pieces.pop_back();
    for (const auto& piece : pieces) {
        for (const auto& [name, word] : kModifiers) {
            if (name == piece) {
                result.modifiers.emplace_back(word);
                break;
            }
        }
    }
    result.keyCode = keyCodeForKeyName(result.key);
    return result;
}

std::string escapeAppleScriptString(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\\' || c == '"') {
            out += '\\';
        }
        out += c;
    }
    return out;
}

std::string keyboardScript(const KeyCombo& combo) {
    std::string script = "tell application \"System Events\"\n    ";
    if (combo.keyCode) {
        script += "key code " + std::to_string(*combo.keyCode);
    } else {
        script += "keystroke \"" + escapeAppleScriptString(combo.key) + "\"";
    }
    if (!combo.modifiers.empty()) {
        script += " using {";
        for (std::size_t i = 0; i < combo.modifiers.size(); ++i) {
            script += (i ? ", " : "") + combo.modifiers[i];
        }
        script += "}";
    }
    script += "\nend tell";
    return script;
}

}  // namespace quindle
