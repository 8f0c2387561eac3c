#include "execution/ServerExecution.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <memory>
#include <stdexcept>

#include "execution/ActionExecutor.h"
#include "execution/ChainCheck.h"
#include "execution/KeyboardShortcut.h"
#include "execution/MediaKeys.h"
#include "execution/ProcessSpecs.h"
#include "execution/ShortcutsRunner.h"
#include "execution/VSCodeController.h"
#include "model/ActionError.h"
#include "platform/Utf8.h"

namespace quindle {
namespace {

namespace asio = boost::asio;

constexpr std::chrono::milliseconds kStepPause{300};

void log(ExecutionServices& services, const std::string& line) {
    if (services.debugLog) {
        services.debugLog(line);
    }
}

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
asio::awaitable<std::string> runMerged(ExecutionServices& services, std::string program,
                                       std::vector<std::string> arguments) {
    ProcessSpec spec = processSpec(std::move(program), std::move(arguments), OutputMode::merged);
    const ProcessResult result = co_await services.processes.run(std::move(spec));
    if (result.standardOutput.empty() || !isValidUtf8(result.standardOutput)) {
        co_return "Success";
    }
    co_return result.standardOutput;
}

asio::awaitable<std::string> execute(ExecutionServices& services, const Action& action,
                                     ChainTrail& trail);

// GCC 12, inlining this coroutine's frame allocation into execute(), takes asio's aligned
// frame allocator and its matching delete for a mismatched pair.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<std::string> runChain(ExecutionServices& services, const Action& action,
                                      ChainTrail& trail) {
    const auto profiles = services.config.profilesSnapshot();
    const ActionLookup lookup = [&profiles](const std::string& id) {
        return findIn(*profiles, id);
    };
    if (trail.empty()) {
        checkChain(action, lookup);
    }
    ChainTrailScope scope(trail, action);
    std::vector<std::string> results;
    for (const auto& id : *action.actions) {
        const auto step = lookup(id);
        if (!step) {
            results.push_back("Action " + id + ": Not found");
            continue;
        }
        std::string result;
        try {
            result = co_await execute(services, *step, trail);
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

asio::awaitable<std::string> execute(ExecutionServices& services, const Action& action,
                                     ChainTrail& trail) {
    switch (action.type) {
        case ActionType::appleScript:
        case ActionType::chrome:
        case ActionType::system:
            if (!action.script) {
                co_return "No script defined";
            }
            co_return co_await runScript(services, *action.script);
        case ActionType::shell:
            if (!action.command) {
                co_return "No command defined";
            }
            co_return co_await runShellCommand(services, *action.command);
        case ActionType::shortcut: {
            if (!action.shortcutName) {
                co_return "No shortcut defined";
            }
            std::error_code ignored;
            if (!std::filesystem::exists(services.programs.shortcuts, ignored)) {
                throw ShortcutsRunner::notAvailable(services.programs.shortcuts);
            }
            std::vector<std::string> arguments{"run", *action.shortcutName};
            co_return co_await runMerged(services, services.programs.shortcuts.string(),
                                         std::move(arguments));
        }
        case ActionType::vscode: {
            if (!action.command) {
                co_return "No VS Code command defined";
            }
            VSCodeController::refuseOption(*action.command);
            const auto program = VSCodeController::findProgram(services.programs);
            if (!program) {
                throw VSCodeController::notFound(services.programs);
            }
            std::vector<std::string> arguments{"--command", *action.command};
            co_return co_await runMerged(services, program->string(), std::move(arguments));
        }
        case ActionType::multiAction:
            if (!action.actions || action.actions->empty()) {
                co_return "No actions in chain";
            }
            co_return co_await runChain(services, action, trail);
        case ActionType::keyboardShortcut:
            if (!action.keyCombo) {
                log(services, "executeAction: keyboardShortcut has no keyCombo!");
                co_return "No keyboard shortcut defined";
            }
            log(services, "executeAction: Executing keyboard shortcut: " + *action.keyCombo);
            co_return co_await executeKeyboardShortcut(services, *action.keyCombo);
        case ActionType::unknown:
            // A newer build's kind: whatever command it carries is not ours to run.
            throw ActionError::needsNewerVersion();
    }
    co_return "No script defined";
}
#pragma GCC diagnostic pop

/// Keeps a fresh executor alive for exactly one test run.
asio::awaitable<std::string> runWithExecutor(std::unique_ptr<ActionExecutor> executor,
                                             Action action) {
    co_return co_await executor->execute(std::move(action));
}

}  // namespace

asio::awaitable<std::string> executeAction(ExecutionServices& services, Action action) {
    ChainTrail trail;
    co_return co_await execute(services, action, trail);
}

asio::awaitable<std::string> executeTestAction(ExecutionServices& services, Action action) {
    return runWithExecutor(std::make_unique<ActionExecutor>(services), std::move(action));
}

asio::awaitable<std::string> runScript(ExecutionServices& services, std::string source) {
    // A ScriptError passes through: its what() is the message the server path reports
    // ("Failed to create script", the script's own message, or "Unknown error").
    auto result = co_await services.scripts.run(std::move(source));
    co_return result.value_or("Success");
}

asio::awaitable<std::string> runShellCommand(ExecutionServices& services, std::string command) {
    ProcessSpec spec = processSpec(services.programs.serverShell.string(),
                                   {"-c", std::move(command)}, OutputMode::merged);
    const ProcessResult result = co_await services.processes.run(std::move(spec));
    const bool readable = !result.standardOutput.empty() && isValidUtf8(result.standardOutput);
    if (!result.exit.succeeded()) {
        // A failing command is reported as a failure, with what it printed as the reason.
        if (readable) {
            throw std::runtime_error(result.standardOutput);
        }
        throw std::runtime_error(
            result.exit.signal != 0
                ? "Command ended by signal " + std::to_string(result.exit.signal)
                : "Command failed with exit code " + std::to_string(result.exit.exitCode));
    }
    co_return readable ? result.standardOutput : std::string("Success");
}

asio::awaitable<std::string> executeKeyboardShortcut(ExecutionServices& services,
                                                     std::string keyCombo) {
    const auto combo = parseKeyCombo(keyCombo);
    if (!combo) {
        co_return "Invalid keyboard shortcut";
    }
    if (const auto media = mediaKeyNamed(combo->key)) {
        log(services, "executeKeyboardShortcut: Media key '" + combo->key + "'");
        co_return co_await pressMediaKey(services, *media);
    }
    if (!combo->keyCode) {
        log(services,
            "executeKeyboardShortcut: Unknown key '" + combo->key + "', falling back to keystroke");
    }
    const std::string script = keyboardScript(*combo);
    log(services,
        "executeKeyboardShortcut: Generated AppleScript for '" + keyCombo + "': key=" + combo->key);
    co_return co_await runScript(services, script);
}

}  // namespace quindle
