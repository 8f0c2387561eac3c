#include "execution/ServerExecution.h"

#include <stdexcept>

#include "execution/ActionExecutor.h"
#include "execution/KeyboardShortcut.h"
#include "execution/MediaKeys.h"
#include "execution/ProcessSpecs.h"
#include "platform/Utf8.h"

namespace quindle {
namespace {

namespace asio = boost::asio;

void log(ExecutionServices& services, const std::string& line) {
    if (services.debugLog) {
        services.debugLog(line);
    }
}

}  // namespace

asio::awaitable<std::string> executeAction(ExecutionServices& services, Action action) {
    ActionExecutor executor(services, services.pressKinds);
    co_return co_await executor.execute(std::move(action));
}

asio::awaitable<std::string> executeTestAction(ExecutionServices& services, Action action) {
    ActionExecutor executor(services, services.testKinds);
    co_return co_await executor.execute(std::move(action));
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
