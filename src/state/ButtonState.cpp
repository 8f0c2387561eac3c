/*
 * Validates and serializes one button's live state. sanitized drops or clamps the members the page
 * could not show, and toJson turns what remains into the JSON object sent to viewers, leaving
 * absent members out.
 */
#include "state/ButtonState.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace quindle {

ButtonState errorState(std::string message) {
    ButtonState state;
    state.error = std::move(message);
    return state;
}

// Exactly seven characters, a '#' followed by six hex digits. "#1a2B3c" passes; "#abc" and
// "1a2b3c4" fail.
bool isHexColor(const std::string& color) {
    return color.size() == 7 && color[0] == '#' &&
           std::all_of(color.begin() + 1, color.end(),
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

bool isIconName(const std::string& icon) {
    // Only lowercase letters are allowed, so "Play" fails. An empty name and a name of 65
    // characters fail too.
    return !icon.empty() && icon.size() <= 64 && std::all_of(icon.begin(), icon.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
    });
}

ButtonState sanitized(ButtonState state) {
    if (state.color && !isHexColor(*state.color)) {
        state.color.reset();
    }
    if (state.icon && !isIconName(*state.icon)) {
        state.icon.reset();
    }
    if (state.progress) {
        // NaN is handled first because std::clamp would return it unchanged: every comparison with
        // NaN is false.
        if (std::isnan(*state.progress)) {
            state.progress.reset();
        } else {
            state.progress = std::clamp(*state.progress, 0.0, 1.0);
        }
    }
    return state;
}

boost::json::object toJson(const ButtonState& state) {
    boost::json::object o;
    if (state.text) {
        o["text"] = *state.text;
    }
    if (state.on) {
        o["on"] = *state.on;
    }
    if (state.progress) {
        o["progress"] = *state.progress;
    }
    if (state.color) {
        o["color"] = *state.color;
    }
    if (state.icon) {
        o["icon"] = *state.icon;
    }
    if (state.error) {
        o["error"] = *state.error;
    }
    // paused is written only when it is true, so a state that is not paused has no "paused" member
    // at all.
    if (state.paused) {
        o["paused"] = true;
    }
    return o;
}

}  // namespace quindle
