#pragma once

#include <boost/json/value.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quindle {

/// @brief The kind of a recorded event; its JSON form is the enumerator's name.
enum class EventType { keyDown, leftClick, rightClick };

std::string_view rawValue(EventType type);

/// @brief One captured input event of a recording.
struct RecordedEvent {
    EventType type = EventType::keyDown;
    std::optional<int> keyCode;            ///< macOS virtual key code; key-downs only
    std::optional<std::string> character;  ///< key name, "" for keys without one; key-downs only
    std::vector<std::string> modifiers;  ///< "command", "shift", "option", "control", in that order
    double delay = 0;                    ///< seconds since the previous event (or the start)
    std::optional<double> x;             ///< click position; clicks only
    std::optional<double> y;

    bool operator==(const RecordedEvent&) const = default;
};

/// Absent members are left out.
boost::json::value toJson(const RecordedEvent& event);

/// "type", "modifiers" and "delay" are required; a missing or null optional member is absent.
/// Throws JsonDecodeError naming the offending member.
RecordedEvent recordedEventFromJson(const boost::json::value& json);

}  // namespace quindle
