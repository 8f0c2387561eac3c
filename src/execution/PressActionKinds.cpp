// The built-in kinds as a tap runs them ("execute"): a missing member is answered with a text,
// a chain reports every step.
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <filesystem>

#include "execution/ActionExecutor.h"
#include "execution/ActionKinds.h"
#include "execution/ProcessSpecs.h"
#include "execution/ServerExecution.h"
#include "execution/ShortcutsRunner.h"
#include "execution/VSCodeController.h"
#include "model/ActionError.h"
#include "platform/Utf8.h"

namespace quindle {
namespace {

namespace asio = boost::asio;
using Run = asio::awaitable<std::string>;

constexpr std::chrono::milliseconds kStepPause{300};

/// First action with @p id, profiles in order, then their actions in order.
std::optional<Action> findIn(const ConfigManager::ProfileList& profiles, const std::string& id) {
    for (const auto& profile : profiles) {
        for (const auto& action : profile.actions) {
            if (action.id == id) {
                return action;
            }
        }
    }
    return std::nullopt;
}

/// A program of the server family: output merged, exit status ignored, "Success" when silent.
Run runMerged(ExecutionServices& services, std::string program,
              std::vector<std::string> arguments) {
    ProcessSpec spec = processSpec(std::move(program), std::move(arguments), OutputMode::merged);
    const ProcessResult result = co_await services.processes.run(std::move(spec));
    if (result.standardOutput.empty() || !isValidUtf8(result.standardOutput)) {
        co_return "Success";
    }
    co_return result.standardOutput;
}

Run scriptKind(const Action& action, ActionRun& run) {
    if (!action.script) {
        co_return "No script defined";
    }
    co_return co_await runScript(run.services(), *action.script);
}

Run shellKind(const Action& action, ActionRun& run) {
    if (!action.command) {
        co_return "No command defined";
    }
    co_return co_await runShellCommand(run.services(), *action.command);
}

Run shortcutKind(const Action& action, ActionRun& run) {
    if (!action.shortcutName) {
        co_return "No shortcut defined";
    }
    const auto& program = run.services().programs.shortcuts;
    std::error_code ignored;
    if (!std::filesystem::exists(program, ignored)) {
        throw ShortcutsRunner::notAvailable(program);
    }
    std::vector<std::string> arguments{"run", *action.shortcutName};
    co_return co_await runMerged(run.services(), program.string(), std::move(arguments));
}

Run vscodeKind(const Action& action, ActionRun& run) {
    if (!action.command) {
        co_return "No VS Code command defined";
    }
    VSCodeController::refuseOption(*action.command);
    const auto program = VSCodeController::findProgram(run.services().programs);
    if (!program) {
        throw VSCodeController::notFound(run.services().programs);
    }
    std::vector<std::string> arguments{"--command", *action.command};
    co_return co_await runMerged(run.services(), program->string(), std::move(arguments));
}

// GCC 12, inlining this coroutine's frame allocation into its caller, takes asio's aligned
// frame allocator and its matching delete for a mismatched pair.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
Run chainKind(const Action& action, ActionRun& run) {
    if (!action.actions || action.actions->empty()) {
        co_return "No actions in chain";
    }
    const auto profiles = run.services().config.profilesSnapshot();
    const ActionLookup lookup = [&profiles](const std::string& id) {
        return findIn(*profiles, id);
    };
    if (run.trail().empty()) {
        checkChain(action, lookup);
    }
    ChainTrailScope scope(run.trail(), action);
    std::vector<std::string> results;
    for (const auto& id : *action.actions) {
        const auto step = lookup(id);
        if (!step) {
            results.push_back("Action " + id + ": Not found");
            continue;
        }
        std::string result;
        try {
            result = co_await run.run(*step);
        } catch (const std::exception& e) {
            results.push_back(step->name + ": Error - " + e.what());
            continue;
        }
        results.push_back(step->name + ": " + result);
        asio::steady_timer pause(co_await asio::this_coro::executor, kStepPause);
        try {
            co_await pause.async_wait(asio::use_awaitable);
        } catch (const boost::system::system_error& e) {
            results.push_back(step->name + ": Error - " + e.code().message());
        }
    }
    std::string joined = "Chain completed: ";
    for (std::size_t i = 0; i < results.size(); ++i) {
        joined += (i ? ", " : "") + results[i];
    }
    co_return joined;
}
#pragma GCC diagnostic pop

Run keyboardKind(const Action& action, ActionRun& run) {
    if (!action.keyCombo) {
        run.log("executeAction: keyboardShortcut has no keyCombo!");
        co_return "No keyboard shortcut defined";
    }
    run.log("executeAction: Executing keyboard shortcut: " + *action.keyCombo);
    co_return co_await executeKeyboardShortcut(run.services(), *action.keyCombo);
}

Run unknownKind(const Action&, ActionRun&) {
    // A newer build's kind: whatever command it carries is not ours to run.
    throw ActionError::needsNewerVersion();
    co_return std::string();
}

Run unregisteredKind(const Action&, ActionRun&) {
    co_return "No script defined";
}

}  // namespace

ActionKinds pressActionKinds() {
    ActionKinds kinds(unregisteredKind);
    kinds.add(ActionType::appleScript, scriptKind);
    kinds.add(ActionType::chrome, scriptKind);
    kinds.add(ActionType::system, scriptKind);
    kinds.add(ActionType::shell, shellKind);
    kinds.add(ActionType::shortcut, shortcutKind);
    kinds.add(ActionType::vscode, vscodeKind);
    kinds.add(ActionType::multiAction, chainKind);
    kinds.add(ActionType::keyboardShortcut, keyboardKind);
    kinds.add(ActionType::unknown, unknownKind);
    return kinds;
}

}  // namespace quindle
