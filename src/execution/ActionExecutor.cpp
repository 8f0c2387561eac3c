#include "execution/ActionExecutor.h"

#include "execution/KeyboardShortcut.h"
#include "execution/MediaKeys.h"
#include "execution/ProcessSpecs.h"
#include "model/ActionError.h"
#include "platform/Utf8.h"

namespace quindle {

ActionExecutor::ActionExecutor(ExecutionServices& services)
    : services_(services),
      chromeController_(services.processes, services.programs),
      vscodeController_(services.processes, services.programs),
      shortcutsRunner_(services.processes, services.programs.shortcuts) {}

boost::asio::awaitable<std::string> ActionExecutor::runScript(std::string source) {
    std::optional<std::string> result;
    try {
        result = co_await services_.scripts.run(std::move(source));
    } catch (const ScriptError& e) {
        throw ActionError::executionFailed(
            e.kind() == ScriptError::Kind::notCreated
                ? std::string("AppleScript execution failed")
                : e.message().value_or("AppleScript execution failed"));
    }
    co_return result.value_or("Success");
}

boost::asio::awaitable<std::string> ActionExecutor::execute(Action action) {
    ChainTrail trail;
    co_return co_await execute(action, trail);
}

boost::asio::awaitable<std::string> ActionExecutor::execute(const Action& action,
                                                            ChainTrail& trail) {
    switch (action.type) {
        case ActionType::appleScript:
        case ActionType::system:
            if (!action.script) {
                throw ActionError::scriptNotFound();
            }
            co_return co_await runScript(*action.script);
        case ActionType::shell:
            if (!action.command) {
                throw ActionError::commandNotFound();
            }
            co_return co_await runShell(*action.command);
        case ActionType::shortcut:
            if (!action.shortcutName) {
                throw ActionError::scriptNotFound();
            }
            co_return co_await shortcutsRunner_.run(*action.shortcutName);
        case ActionType::chrome:
            if (action.script) {
                co_return co_await runScript(*action.script);
            }
            if (action.url) {
                co_return co_await chromeController_.openURL(*action.url);
            }
            throw ActionError::scriptNotFound();
        case ActionType::vscode:
            if (!action.command) {
                throw ActionError::commandNotFound();
            }
            co_return co_await vscodeController_.runCommand(*action.command);
        case ActionType::multiAction:
            co_return co_await executeMultiAction(action, trail);
        case ActionType::keyboardShortcut:
            if (!action.keyCombo) {
                throw ActionError::commandNotFound();
            }
            co_return co_await executeKeyboardShortcut(*action.keyCombo);
        case ActionType::unknown:
            // Its members mean what a newer build says they mean; none of them runs here.
            throw ActionError::needsNewerVersion();
    }
    throw ActionError::scriptNotFound();
}

boost::asio::awaitable<std::string> ActionExecutor::executeMultiAction(const Action& action,
                                                                       ChainTrail& trail) {
    if (!action.actions) {
        throw ActionError::scriptNotFound();
    }
    if (trail.empty()) {
        checkChain(action,
                   [this](const std::string& id) { return services_.config.findActionById(id); });
    }
    ChainTrailScope scope(trail, action);
    int ran = 0;
    for (const auto& id : *action.actions) {
        const auto step = services_.config.findActionById(id);
        if (!step) {
            continue;
        }
        co_await execute(*step, trail);
        ++ran;
    }
    co_return "Multi-action completed: " + std::to_string(ran) + " actions";
}

boost::asio::awaitable<std::string> ActionExecutor::runShell(std::string command) {
    std::optional<std::filesystem::path> shell;
    for (const auto& candidate : services_.programs.executorShells) {
        std::error_code ignored;
        if (std::filesystem::exists(candidate, ignored)) {
            shell = candidate;
            break;
        }
    }
    if (!shell) {
        throw ProcessLaunchError("/bin/sh",
                                 std::make_error_code(std::errc::no_such_file_or_directory));
    }
    ProcessSpec spec = processSpec(shell->string(), {"-c", command});
    const ProcessResult result = co_await services_.processes.run(std::move(spec));
    if (result.exit.succeeded()) {
        co_return isValidUtf8(result.standardOutput) ? result.standardOutput
                                                     : std::string("Success");
    }
    if (!isValidUtf8(result.standardError)) {
        throw ActionError::executionFailed("Unknown error");
    }
    if (result.standardError.empty()) {
        // Nothing on standard error: the exit status is the only reason there is.
        throw ActionError::executionFailed(
            result.exit.signal != 0
                ? "Command ended by signal " + std::to_string(result.exit.signal)
                : "Command failed with exit code " + std::to_string(result.exit.exitCode));
    }
    throw ActionError::executionFailed(result.standardError);
}

boost::asio::awaitable<std::string> ActionExecutor::executeKeyboardShortcut(std::string keyCombo) {
    const auto combo = parseKeyCombo(keyCombo);
    if (!combo) {
        throw ActionError::commandNotFound();
    }
    if (const auto media = mediaKeyNamed(combo->key)) {
        co_return co_await pressMediaKey(services_, *media);
    }
    co_return co_await runScript(keyboardScript(*combo));
}

}  // namespace quindle
