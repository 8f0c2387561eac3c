/*
 * Turns the output of a state command into a ButtonState. Each line is trimmed and tried as a JSON
 * object first. stateFromLine handles a single line on its own. stateFromRun walks a finished
 * run's output, keeps the first non-blank line and the last JSON line, and lets the exit status
 * choose between an error, a toggle's on/off, or the parsed state.
 */
#include "state/StateOutput.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

namespace quindle {
namespace {

std::string_view trimmed(std::string_view s) {
    const auto isSpace = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
    };
    while (!s.empty() && isSpace(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && isSpace(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

/// The trimmed, non-blank lines of @p output, in order.
template <typename Visit>
void forEachLine(std::string_view output, Visit visit) {
    // Visits every line, including a last one with no newline, and never passes a blank line to
    // the visitor. A visitor that returns false ends the walk early.
    while (!output.empty()) {
        const auto end = output.find('\n');
        const std::string_view line = trimmed(output.substr(0, end));
        if (!line.empty() && !visit(line)) {
            return;
        }
        if (end == std::string_view::npos) {
            return;
        }
        output.remove_prefix(end + 1);
    }
}

std::optional<ButtonState> stateFromJsonLine(std::string_view line) {
    // Only lines starting with '{' reach the parser, so plain text is never parsed. A parse error
    // or a non-object gives nothing, and the caller then keeps the line as text.
    if (line.empty() || line.front() != '{') {
        return std::nullopt;
    }
    boost::system::error_code ec;
    const auto parsed = boost::json::parse(line, ec);
    if (ec || !parsed.is_object()) {
        return std::nullopt;
    }
    const auto& o = parsed.get_object();
    ButtonState state;
    if (const auto* v = o.if_contains("text")) {
        if (v->is_string()) {
            state.text = std::string(v->get_string());
        } else if (v->is_number()) {
            // A numeric text is shown as JSON writes it, so 42 becomes "42". Any other type leaves
            // the text unset.
            state.text = boost::json::serialize(*v);
        }
    }
    if (const auto* v = o.if_contains("on"); v != nullptr && v->is_bool()) {
        state.on = v->get_bool();
    }
    if (const auto* v = o.if_contains("progress"); v != nullptr && v->is_number()) {
        state.progress = v->to_number<double>();
    }
    if (const auto* v = o.if_contains("color"); v != nullptr && v->is_string()) {
        state.color = std::string(v->get_string());
    }
    if (const auto* v = o.if_contains("icon"); v != nullptr && v->is_string()) {
        state.icon = std::string(v->get_string());
    }
    return state;
}

}  // namespace

std::optional<ButtonState> stateFromLine(std::string_view line) {
    line = trimmed(line);
    if (line.empty()) {
        return std::nullopt;
    }
    if (auto state = stateFromJsonLine(line)) {
        return state;
    }
    ButtonState state;
    state.text = std::string(line);
    return state;
}

ButtonState stateFromRun(std::string_view output, const ProcessExit& exit, bool toggle) {
    std::optional<std::string_view> firstLine;
    std::optional<ButtonState> fromJson;
    forEachLine(output, [&](std::string_view line) {
        if (!firstLine) {
            firstLine = line;
        }
        // Later JSON lines overwrite earlier ones. For output of a line "starting" followed by a
        // line {"on": true}, "starting" is kept only for messages and the state comes from the
        // JSON.
        if (auto state = stateFromJsonLine(line)) {
            fromJson = std::move(state);
        }
        return true;
    });
    // This check comes before the toggle case, so a missing or unrunnable command is an error even
    // for toggles. Exit 127 with first line "sh: x: not found" gives "The state command was not
    // found: sh: x: not found".
    const bool cannotRun = exit.signal == 0 && (exit.exitCode == 126 || exit.exitCode == 127);
    if (cannotRun) {
        std::string message = exit.exitCode == 127 ? "The state command was not found"
                                                   : "The state command cannot be run";
        if (firstLine) {
            message += ": " + std::string(*firstLine);
        }
        return errorState(std::move(message));
    }
    if (!toggle && !exit.succeeded()) {
        std::string message =
            exit.signal != 0
                ? "The state command was ended by signal " + std::to_string(exit.signal)
                : "The state command failed with exit status " + std::to_string(exit.exitCode);
        if (firstLine) {
            message += ": " + std::string(*firstLine);
        }
        return errorState(std::move(message));
    }
    ButtonState state;
    if (fromJson) {
        state = std::move(*fromJson);
    } else if (firstLine) {
        state.text = std::string(*firstLine);
    }
    if (toggle && !state.on) {
        state.on = exit.succeeded();
    }
    return state;
}

}  // namespace quindle
