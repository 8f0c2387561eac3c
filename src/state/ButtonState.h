#pragma once

#include <boost/json/object.hpp>
#include <optional>
#include <string>

namespace quindle {

/// @brief What a button shows of its live state at one moment. Every member is optional; an
/// error means the state could not be read, and its text says why.
struct ButtonState {
    std::optional<std::string> text;
    std::optional<bool> on;
    std::optional<double> progress;    ///< 0 to 1
    std::optional<std::string> color;  ///< "#RRGGBB"
    std::optional<std::string> icon;
    std::optional<std::string> error;
    /// A command that arrived from outside waits for the user's permission (see StateSpec).
    bool paused = false;

    bool operator==(const ButtonState&) const = default;
};

/// A state reporting only @p message as its error.
ButtonState errorState(std::string message);

/// True for "#RRGGBB" (hex digits of either case).
[[nodiscard]] bool isHexColor(const std::string& color);

/// True for an icon name the page can look up: 1 to 64 of a-z, 0-9, '.', '-' and '_'.
[[nodiscard]] bool isIconName(const std::string& icon);

/// @p state with what cannot be shown dropped: a color that is not "#RRGGBB", an icon that is
/// not a plain name, a progress outside 0..1 clamped into it (NaN dropped).
[[nodiscard]] ButtonState sanitized(ButtonState state);

/// The "state" object of a buttonState message: absent members are left out.
[[nodiscard]] boost::json::object toJson(const ButtonState& state);

}  // namespace quindle
