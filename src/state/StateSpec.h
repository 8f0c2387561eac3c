#pragma once

#include <boost/json/object.hpp>
#include <chrono>
#include <string>

namespace quindle {

/// @brief The members every kind of "state" object shares.
struct StateSpec {
    /// "command", "volume", "media", "system", or a kind an integration registered; empty
    /// when the object names none.
    std::string source;
    /// A command that arrived from outside (an import, the AI provider) waits with
    /// "paused": true until a paired device allows it; stored on this computer only.
    bool paused = false;
};

[[nodiscard]] StateSpec readStateSpec(const boost::json::object& state);

/// The "intervalMs" of @p state: kDefaultStateInterval when absent or not a number, raised to
/// @p minimum when shorter (and @p raised set).
[[nodiscard]] std::chrono::milliseconds stateInterval(const boost::json::object& state,
                                                      std::chrono::milliseconds minimum,
                                                      bool& raised);

/// True when @p key holds the boolean true.
[[nodiscard]] bool stateFlag(const boost::json::object& state, std::string_view key);

/// The string at @p key, or empty.
[[nodiscard]] std::string stateString(const boost::json::object& state, std::string_view key);

/// @p state with "paused" removed: what allowing it stores.
[[nodiscard]] boost::json::object allowedState(boost::json::object state);

/// @p state marked paused when it runs a command without a tap (what an import or a generated
/// action stores); other sources are returned unchanged.
[[nodiscard]] boost::json::object pausedIfCommand(boost::json::object state);

}  // namespace quindle
