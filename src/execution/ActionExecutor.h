#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>

#include "execution/ActionKinds.h"
#include "execution/ChainCheck.h"
#include "execution/ExecutionServices.h"
#include "model/Action.h"

namespace quindle {

/// @brief One run of an action as the runners of its kinds see it: the services, the chain
/// being run around the current step, and the way to run a step of a chain.
class ActionRun {
  public:
    ActionRun(ExecutionServices& services, const ActionKinds& kinds, ChainTrail& trail)
        : services_(services), kinds_(kinds), trail_(trail) {}

    ExecutionServices& services() const { return services_; }
    /// The chains running around the current step, outermost first.
    ChainTrail& trail() const { return trail_; }
    /// Runs @p step through the runner of its kind, inside the chains of this run.
    boost::asio::awaitable<std::string> run(const Action& step);
    /// A line for the debug log, when there is one.
    void log(const std::string& line) const;

  private:
    ExecutionServices& services_;
    const ActionKinds& kinds_;
    ChainTrail& trail_;
};

/// @brief Runs actions by handing each to the runner of its kind (see ActionKinds).
///
/// Keeps no state between calls, so one may be made per request; it and what it was given
/// must outlive the operations it returns.
class ActionExecutor {
  public:
    ActionExecutor(ExecutionServices& services, const ActionKinds& kinds)
        : services_(services), kinds_(kinds) {}

    /// The action's result text, or what its runner throws: for the built-in kinds ActionError
    /// for a missing member, ChainError for a chain that contains itself or nests too deeply,
    /// and the errors of processes, scripts and the desktop unchanged.
    boost::asio::awaitable<std::string> execute(Action action);

  private:
    ExecutionServices& services_;
    const ActionKinds& kinds_;
};

}  // namespace quindle
