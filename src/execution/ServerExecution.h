#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>

#include "execution/ExecutionServices.h"
#include "model/Action.h"

namespace quindle {

/// @brief The server's execution path for the "execute" message: runs @p action through
/// services.pressKinds and yields its result text.
///
/// A missing field gives a result text ("No script defined", ...), not an error. A chain
/// records each step's outcome, pausing 0.3 s (on a timer) after each successful step, and
/// yields "Chain completed: ..."; a chain that contains itself or nests too deeply is refused
/// before any step runs. Other failures throw a std::exception whose what() is the description
/// to send to the client.
///
/// Await it from any executor (a network thread included): it never blocks the thread.
/// @p services must outlive the returned operation; @p action is taken by value on purpose.
boost::asio::awaitable<std::string> executeAction(ExecutionServices& services, Action action);

/// @brief The test path for "testAction": @p action runs through services.testKinds. Missing
/// fields and failing steps throw (ActionError, ProcessLaunchError, ...); what() is the
/// description. Same threading rules as executeAction.
boost::asio::awaitable<std::string> executeTestAction(ExecutionServices& services, Action action);

/// @brief The server's script path: the script's result text, or "Success" when it has none.
/// Failures throw ScriptError whose what() is the bare message: the script's own, "Unknown
/// error", or "Failed to create script".
boost::asio::awaitable<std::string> runScript(ExecutionServices& services, std::string source);

/// @brief The server's shell runner: @p command through /bin/bash -c, standard output and
/// error merged. Yields the output unchanged, or "Success" when it is empty or not UTF-8. A
/// non-zero exit (or a signal) throws std::runtime_error whose what() is the output, or
/// "Command failed with exit code N" ("Command ended by signal N") when there is none.
/// Throws ProcessLaunchError when bash cannot be started.
boost::asio::awaitable<std::string> runShellCommand(ExecutionServices& services,
                                                    std::string command);

/// @brief The server's keyboard path: "Invalid keyboard shortcut" for an empty combination,
/// otherwise the generated script's outcome through runScript.
boost::asio::awaitable<std::string> executeKeyboardShortcut(ExecutionServices& services,
                                                            std::string keyCombo);

}  // namespace quindle
