#pragma once

#include "execution/AppleScriptProgram.h"
#include "execution/BrowserLauncher.h"
#include "execution/ProgramPaths.h"
#include "execution/ScriptRunner.h"
#include "execution/VolumeControl.h"
#include "platform/KeyInjector.h"
#include "platform/ProcessLauncher.h"
#include "platform/WindowActivator.h"

namespace quindle {

/// @brief Runs the AppleScript subset that deck actions use, on the Linux desktop.
///
/// The script is parsed completely before anything runs, so a script with an unsupported line
/// has no effect at all; the error names that line. System Events keystrokes, key codes and
/// clicks go to the KeyInjector (command and control send Ctrl, option Alt), "activate" to
/// the WindowActivator, the volume commands to pactl, "do shell script" to /bin/sh, and
/// "open location" to the browser. The browser tab-switching blocks of the default deck open
/// their site instead.
///
/// Blocking desktop calls run on the task pool and delays on timers, so run() never blocks the
/// awaiting thread. The referenced objects must outlive every run; several runs may overlap.
class ScriptInterpreter final : public ScriptRunner {
  public:
    /// @param tasks the task pool, where the blocking desktop calls run.
    ScriptInterpreter(KeyInjector& keys, WindowActivator& windows, ProcessLauncher& processes,
                      const ProgramPaths& programs, boost::asio::any_io_executor tasks);

    boost::asio::awaitable<std::optional<std::string>> run(std::string source) override;

  private:
    boost::asio::awaitable<std::optional<std::string>> execute(const AppleScriptProgram& program);
    boost::asio::awaitable<std::optional<std::string>> perform(const script::Statement& statement);
    boost::asio::awaitable<void> pause(double seconds);
    boost::asio::awaitable<void> activate(const script::Activate& activate);
    boost::asio::awaitable<std::optional<std::string>> shellScript(const std::string& command);

    KeyInjector& keys_;
    WindowActivator& windows_;
    ProcessLauncher& processes_;
    const ProgramPaths& programs_;
    boost::asio::any_io_executor tasks_;
    VolumeControl volume_;
    BrowserLauncher browser_;
};

}  // namespace quindle
