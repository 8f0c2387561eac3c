#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <map>
#include <string>

#include "model/Action.h"

namespace quindle {

class ActionRun;

/// Runs one action of the kind it is registered for and yields its result text, or throws
/// (what() is the description the client sees). It may await anything but must not block the
/// awaiting thread; @p action and @p run outlive the returned operation.
using KindRunner = std::function<boost::asio::awaitable<std::string>(const Action&, ActionRun&)>;

/// @brief The runner of each kind of action: the table ActionExecutor dispatches through. A
/// new kind (live state, HTTP, MQTT, a plugin's) is added by registering its runner here; the
/// executor does not change.
///
/// Filled before the first run and read-only afterwards, so concurrent runs may share it.
class ActionKinds {
  public:
    /// @p unregistered runs an action whose kind has no runner.
    explicit ActionKinds(KindRunner unregistered);

    /// Registers the runner of @p type, replacing the one it had.
    void add(ActionType type, KindRunner runner);
    /// The runner of @p type, or the one for unregistered kinds.
    [[nodiscard]] const KindRunner& runnerFor(ActionType type) const;

  private:
    std::map<ActionType, KindRunner> runners_;
    KindRunner unregistered_;
};

/// The built-in kinds as a tap runs them ("execute"): a missing member yields a text such as
/// "No script defined", a chain reports every step and pauses after each successful one.
ActionKinds pressActionKinds();

/// The built-in kinds as a test run runs them ("testAction"): a missing member raises
/// ActionError and a chain stops at its first failing step.
ActionKinds testActionKinds();

}  // namespace quindle
