#include "recording/AppleScriptGenerator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <utility>

#include "platform/Utf8.h"

namespace quindle {
namespace {

/// Keys written with their fixed code whatever code the event carries.
constexpr std::array<std::pair<std::string_view, int>, 9> kNamedKeys{{
    {"return", 36},
    {"tab", 48},
    {"space", 49},
    {"delete", 51},
    {"escape", 53},
    {"left", 123},
    {"right", 124},
    {"down", 125},
    {"up", 126},
}};

/// The body of an AppleScript string literal holding @p text.
std::string quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '\\' || c == '"') {
            out += '\\';
        }
        out += c;
    }
    return out;
}

std::string integerText(double value) {
    // Adding 0.0 turns a negative zero (from -0.5, say) into "0".
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%.0f", std::trunc(value) + 0.0);
    return buffer;
}

/// "x, y" with both truncated toward zero; nothing for a position that is not a number.
std::optional<std::string> point(const RecordedEvent& event) {
    if (!event.x || !event.y || !std::isfinite(*event.x) || !std::isfinite(*event.y)) {
        return std::nullopt;
    }
    return integerText(*event.x) + ", " + integerText(*event.y);
}

std::string modifierClause(const std::vector<std::string>& modifiers) {
    if (modifiers.empty()) {
        return {};
    }
    std::string clause = " using {";
    for (std::size_t i = 0; i < modifiers.size(); ++i) {
        clause += (i == 0 ? "" : ", ") + modifiers[i] + " down";
    }
    return clause + "}";
}

std::optional<std::string> keyLine(const RecordedEvent& event) {
    if (!event.character) {
        return std::nullopt;
    }
    const std::string& character = *event.character;
    const std::string clause = modifierClause(event.modifiers);
    for (const auto& [name, code] : kNamedKeys) {
        if (character == name) {
            return "    key code " + std::to_string(code) + clause + "\n";
        }
    }
    if (countCodePoints(character) == 1) {
        return "    keystroke \"" + quoted(character) + "\"" + clause + "\n";
    }
    if (event.keyCode) {
        return "    key code " + std::to_string(*event.keyCode) + clause + "\n";
    }
    return std::nullopt;
}

}  // namespace

std::string generateAppleScript(const std::vector<RecordedEvent>& events,
                                const std::optional<std::string>& appName) {
    std::string script;
    if (appName && !appName->empty()) {
        script += "tell application \"" + quoted(*appName) + "\" to activate\n";
        script += "delay 0.5\n\n";
    }
    script += "tell application \"System Events\"\n";
    for (const auto& event : events) {
        if (event.delay > 0.1) {
            char buffer[64];
            std::snprintf(buffer, sizeof buffer, "    delay %.1f\n", std::min(event.delay, 2.0));
            script += buffer;
        }
        switch (event.type) {
            case EventType::leftClick:
                if (const auto at = point(event)) {
                    script += "    click at {" + *at + "}\n";
                } else if (!event.x && !event.y) {
                    script += "    click\n";  // where the pointer is at replay
                }
                break;
            case EventType::rightClick:
                if (const auto at = point(event)) {
                    script += "    -- Right click at {" + *at + "}\n";
                } else if (!event.x && !event.y) {
                    script += "    -- Right click\n";
                }
                break;
            case EventType::keyDown:
                if (const auto line = keyLine(event)) {
                    script += *line;
                }
                break;
        }
    }
    script += "end tell\n";
    return script;
}

}  // namespace quindle
