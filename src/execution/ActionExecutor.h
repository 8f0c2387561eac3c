#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>

#include "execution/ChainCheck.h"
#include "execution/ChromeController.h"
#include "execution/ExecutionServices.h"
#include "execution/ScriptRunner.h"
#include "execution/ShortcutsRunner.h"
#include "execution/VSCodeController.h"
#include "model/Action.h"

namespace quindle {

/// @brief Runs actions for test runs ("testAction"): a missing field raises ActionError and a
/// chain stops at its first failing step.
///
/// Keeps no state between calls, so one may be made per request. It must outlive the
/// operations it returns (executeTestAction in ServerExecution.h takes care of that).
class ActionExecutor {
  public:
    explicit ActionExecutor(ExecutionServices& services);

    /// The action's result text. Raises ActionError for a missing field, ChainError for a chain
    /// that contains itself or nests too deeply, and the runners' errors unchanged.
    boost::asio::awaitable<std::string> execute(Action action);

  private:
    boost::asio::awaitable<std::string> execute(const Action& action, ChainTrail& trail);
    boost::asio::awaitable<std::string> executeMultiAction(const Action& action, ChainTrail& trail);
    /// The script's result text, or "Success" when it has none. A failing script raises
    /// ActionError::executionFailed with its message, or "AppleScript execution failed".
    boost::asio::awaitable<std::string> runScript(std::string source);
    boost::asio::awaitable<std::string> runShell(std::string command);
    boost::asio::awaitable<std::string> executeKeyboardShortcut(std::string keyCombo);

    ExecutionServices& services_;
    ChromeController chromeController_;
    VSCodeController vscodeController_;
    ShortcutsRunner shortcutsRunner_;
};

}  // namespace quindle
