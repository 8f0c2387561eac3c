#include "execution/ScriptInterpreter.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

#include "execution/MacKeyCodes.h"
#include "execution/ProcessSpecs.h"
#include "platform/AsyncBridges.h"
#include "platform/Utf8.h"

namespace quindle {
namespace {

namespace asio = boost::asio;

std::string withoutFinalNewline(std::string text) {
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

}  // namespace

ScriptInterpreter::ScriptInterpreter(KeyInjector& keys, WindowActivator& windows,
                                     ProcessLauncher& processes, const ProgramPaths& programs,
                                     boost::asio::any_io_executor tasks)
    : keys_(keys),
      windows_(windows),
      processes_(processes),
      programs_(programs),
      tasks_(std::move(tasks)),
      volume_(processes, programs),
      browser_(processes, programs) {}

asio::awaitable<std::optional<std::string>> ScriptInterpreter::run(std::string source) {
    if (!isValidUtf8(source)) {
        throw ScriptError(ScriptError::Kind::notCreated, std::nullopt);
    }
    const AppleScriptProgram program = parseAppleScript(source);
    try {
        co_return co_await execute(program);
    } catch (const ScriptError&) {
        throw;
    } catch (const std::exception& e) {
        throw ScriptError(ScriptError::Kind::failed, std::string(e.what()));
    }
}

asio::awaitable<std::optional<std::string>> ScriptInterpreter::execute(
    const AppleScriptProgram& program) {
    std::optional<std::string> result;
    for (const auto& line : program.lines) {
        if (const auto* returned = std::get_if<script::Return>(&line.statement)) {
            co_return returned->value;
        }
        result = co_await perform(line.statement);
    }
    co_return result;
}

asio::awaitable<void> ScriptInterpreter::pause(double seconds) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(seconds)));
    co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<void> ScriptInterpreter::activate(const script::Activate& activate) {
    const std::string& application = activate.application;
    const bool found = co_await runBlocking(
        tasks_, [this, &application] { return windows_.activate(application); });
    if (found) {
        co_return;
    }
    if (!isBrowserApplication(application)) {
        throw ScriptError(
            ScriptError::Kind::failed,
            "Application \"" + application + "\" is not running (no window of it was found)");
    }
    // Like activating an application that is not running: start it, unless the block is
    // about to open an address, which starts it anyway.
    if (!activate.browserOpensLaterInBlock) {
        co_await browser_.startChrome();
    }
}

asio::awaitable<std::optional<std::string>> ScriptInterpreter::shellScript(
    const std::string& command) {
    ProcessSpec spec = processSpec(programs_.scriptShell.string(), {"-c", command});
    const ProcessResult outcome = co_await processes_.run(std::move(spec));
    if (!outcome.exit.succeeded()) {
        std::string message = withoutFinalNewline(outcome.standardError);
        if (message.empty()) {
            message = "The command exited with a non-zero status.";
        }
        throw ScriptError(ScriptError::Kind::failed, std::move(message));
    }
    co_return withoutFinalNewline(outcome.standardOutput);
}

asio::awaitable<std::optional<std::string>> ScriptInterpreter::perform(
    const script::Statement& statement) {
    // Only "do shell script" leaves a result behind; every other command yields none.
    if (const auto* keystroke = std::get_if<script::Keystroke>(&statement)) {
        co_await runBlocking(
            tasks_, [this, keystroke] { keys_.typeText(keystroke->text, keystroke->modifiers); });
    } else if (const auto* keyCode = std::get_if<script::KeyCode>(&statement)) {
        co_await runBlocking(tasks_, [this, keyCode] {
            for (int code : keyCode->codes) {
                keys_.pressKey(*keysymForMacKeyCode(code), keyCode->modifiers);
            }
        });
    } else if (const auto* click = std::get_if<script::Click>(&statement)) {
        co_await runBlocking(tasks_, [this, click] { keys_.click(click->x, click->y); });
    } else if (std::holds_alternative<script::ClickAtPointer>(statement)) {
        co_await runBlocking(tasks_, [this] {
            keys_.button(PointerButton::left, true);
            keys_.button(PointerButton::left, false);
        });
    } else if (const auto* delay = std::get_if<script::Delay>(&statement)) {
        co_await pause(delay->seconds);
    } else if (const auto* activation = std::get_if<script::Activate>(&statement)) {
        co_await activate(*activation);
    } else if (const auto* level = std::get_if<script::SetVolume>(&statement)) {
        co_await volume_.setVolume(level->level);
    } else if (const auto* change = std::get_if<script::ChangeVolume>(&statement)) {
        co_await volume_.changeVolume(change->delta);
    } else if (const auto* mute = std::get_if<script::SetMuted>(&statement)) {
        co_await volume_.setMuted(mute->muted);
    } else if (const auto* shell = std::get_if<script::ShellScript>(&statement)) {
        co_return co_await shellScript(shell->command);
    } else if (const auto* location = std::get_if<script::OpenLocation>(&statement)) {
        if (location->inBrowserBlock) {
            co_await browser_.openInChrome(location->url);
        } else {
            co_await browser_.openInDefaultBrowser(location->url);
        }
    } else if (const auto* site = std::get_if<script::OpenSite>(&statement)) {
        co_await browser_.openInChrome(site->address);
    }
    co_return std::nullopt;
}

}  // namespace quindle
