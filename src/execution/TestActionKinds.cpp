// The built-in kinds as "testAction" runs them: strict about missing members, a chain stops at
// its first failing step.
#include <filesystem>

#include "execution/ActionExecutor.h"
#include "execution/ActionKinds.h"
#include "execution/ChromeController.h"
#include "execution/KeyboardShortcut.h"
#include "execution/MediaKeys.h"
#include "execution/ProcessSpecs.h"
#include "execution/ShortcutsRunner.h"
#include "execution/VSCodeController.h"
#include "model/ActionError.h"
#include "platform/Utf8.h"

namespace quindle {
namespace {

using Run = boost::asio::awaitable<std::string>;

/// The script's result text, or "Success" when it has none. A failing script raises
/// ActionError::executionFailed with its message, or "AppleScript execution failed".
Run runScript(ExecutionServices& services, std::string source) {
    std::optional<std::string> result;
    try {
        result = co_await services.scripts.run(std::move(source));
    } catch (const ScriptError& e) {
        throw ActionError::executionFailed(
            e.kind() == ScriptError::Kind::notCreated
                ? std::string("AppleScript execution failed")
                : e.message().value_or("AppleScript execution failed"));
    }
    co_return result.value_or("Success");
}

Run runShell(ExecutionServices& services, std::string command) {
    std::optional<std::filesystem::path> shell;
    for (const auto& candidate : services.programs.executorShells) {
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
    const ProcessResult result = co_await services.processes.run(std::move(spec));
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

Run scriptKind(const Action& action, ActionRun& run) {
    if (!action.script) {
        throw ActionError::scriptNotFound();
    }
    co_return co_await runScript(run.services(), *action.script);
}

Run shellKind(const Action& action, ActionRun& run) {
    if (!action.command) {
        throw ActionError::commandNotFound();
    }
    co_return co_await runShell(run.services(), *action.command);
}

Run shortcutKind(const Action& action, ActionRun& run) {
    if (!action.shortcutName) {
        throw ActionError::scriptNotFound();
    }
    ShortcutsRunner shortcuts(run.services().processes, run.services().programs.shortcuts);
    co_return co_await shortcuts.run(*action.shortcutName);
}

Run chromeKind(const Action& action, ActionRun& run) {
    if (action.script) {
        co_return co_await runScript(run.services(), *action.script);
    }
    if (!action.url) {
        throw ActionError::scriptNotFound();
    }
    ChromeController chrome(run.services().processes, run.services().programs);
    co_return co_await chrome.openURL(*action.url);
}

Run vscodeKind(const Action& action, ActionRun& run) {
    if (!action.command) {
        throw ActionError::commandNotFound();
    }
    VSCodeController vscode(run.services().processes, run.services().programs);
    co_return co_await vscode.runCommand(*action.command);
}

Run chainKind(const Action& action, ActionRun& run) {
    if (!action.actions) {
        throw ActionError::scriptNotFound();
    }
    ConfigManager& config = run.services().config;
    if (run.trail().empty()) {
        checkChain(action, [&config](const std::string& id) { return config.findActionById(id); });
    }
    ChainTrailScope scope(run.trail(), action);
    int ran = 0;
    for (const auto& id : *action.actions) {
        const auto step = config.findActionById(id);
        if (!step) {
            continue;
        }
        co_await run.run(*step);
        ++ran;
    }
    co_return "Multi-action completed: " + std::to_string(ran) + " actions";
}

Run keyboardKind(const Action& action, ActionRun& run) {
    if (!action.keyCombo) {
        throw ActionError::commandNotFound();
    }
    const auto combo = parseKeyCombo(*action.keyCombo);
    if (!combo) {
        throw ActionError::commandNotFound();
    }
    if (const auto media = mediaKeyNamed(combo->key)) {
        co_return co_await pressMediaKey(run.services(), *media);
    }
    co_return co_await runScript(run.services(), keyboardScript(*combo));
}

Run unknownKind(const Action&, ActionRun&) {
    // Its members mean what a newer build says they mean; none of them runs here.
    throw ActionError::needsNewerVersion();
    co_return std::string();
}

Run unregisteredKind(const Action&, ActionRun&) {
    throw ActionError::scriptNotFound();
    co_return std::string();
}

}  // namespace

ActionKinds testActionKinds() {
    ActionKinds kinds(unregisteredKind);
    kinds.add(ActionType::appleScript, scriptKind);
    kinds.add(ActionType::system, scriptKind);
    kinds.add(ActionType::shell, shellKind);
    kinds.add(ActionType::shortcut, shortcutKind);
    kinds.add(ActionType::chrome, chromeKind);
    kinds.add(ActionType::vscode, vscodeKind);
    kinds.add(ActionType::multiAction, chainKind);
    kinds.add(ActionType::keyboardShortcut, keyboardKind);
    kinds.add(ActionType::unknown, unknownKind);
    return kinds;
}

}  // namespace quindle
