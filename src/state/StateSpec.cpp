/*
 * Reads the members that every state object shares and adds or removes its paused flag. Each
 * helper treats a missing or wrongly typed member as absent rather than failing.
 */
#include "state/StateSpec.h"

#include <cmath>

#include "state/StateLimits.h"

namespace quindle {

bool stateFlag(const boost::json::object& state, std::string_view key) {
    const auto* v = state.if_contains(key);
    return v != nullptr && v->is_bool() && v->get_bool();
}

std::string stateString(const boost::json::object& state, std::string_view key) {
    const auto* v = state.if_contains(key);
    return v != nullptr && v->is_string() ? std::string(v->get_string()) : std::string();
}

StateSpec readStateSpec(const boost::json::object& state) {
    StateSpec spec;
    spec.source = stateString(state, "source");
    spec.paused = stateFlag(state, "paused");
    return spec;
}

std::chrono::milliseconds stateInterval(const boost::json::object& state,
                                        std::chrono::milliseconds minimum, bool& raised) {
    raised = false;
    const auto* v = state.if_contains("intervalMs");
    if (v == nullptr || !v->is_number()) {
        return kDefaultStateInterval;
    }
    const double ms = v->to_number<double>();
    // A number below the minimum is raised to it and flagged, as is a non-finite one. For example,
    // intervalMs 100 with a minimum of 250 gives 250 with raised set.
    if (!std::isfinite(ms) || ms < static_cast<double>(minimum.count())) {
        raised = true;
        return minimum;
    }
    // A day is plenty; larger values would overflow the timers' durations.
    return std::chrono::milliseconds(static_cast<long long>(std::min(ms, 86'400'000.0)));
}

boost::json::object allowedState(boost::json::object state) {
    // Erasing an absent key does nothing, so allowing a state that was never paused returns it
    // unchanged.
    state.erase("paused");
    return state;
}

boost::json::object pausedIfCommand(boost::json::object state) {
    if (stateString(state, "source") == "command") {
        state["paused"] = true;
    }
    return state;
}

}  // namespace quindle
