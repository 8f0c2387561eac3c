#pragma once

#include <boost/json/object.hpp>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "state/ButtonState.h"

namespace quindle {

/// Receives a source's states. Always called on the main queue.
using StateReport = std::function<void(ButtonState)>;

/// @brief Where one button's live state comes from: a command, the sound server, a media
/// player, a system metric, or a kind an integration registers.
///
/// Used on the main queue only. A source reports nothing before start() nor after stop() (or
/// its destruction, which stops it).
class StateSource {
  public:
    virtual ~StateSource() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
    /// Reads the state again now instead of at its next turn (after a tap of the button).
    /// Sources that hear of every change by themselves ignore it.
    virtual void refresh() {}
};

/// Makes a source from the action's stored "state" object. Throws std::invalid_argument, whose
/// text the button shows, when the object does not describe a source of its kind.
using StateSourceFactory =
    std::function<std::unique_ptr<StateSource>(const boost::json::object& state, StateReport)>;

/// @brief The kinds of source by their "source" name. Integrations add a kind by adding its
/// factory; filled before the hub starts and read-only afterwards.
class StateSourceRegistry {
  public:
    void add(std::string kind, StateSourceFactory factory) {
        factories_.insert_or_assign(std::move(kind), std::move(factory));
    }
    /// The factory of @p kind, or null for a kind nobody registered.
    const StateSourceFactory* find(std::string_view kind) const {
        const auto found = factories_.find(kind);
        return found == factories_.end() ? nullptr : &found->second;
    }

  private:
    std::map<std::string, StateSourceFactory, std::less<>> factories_;
};

}  // namespace quindle
