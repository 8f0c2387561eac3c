// The two execution paths side by side: the test path (ActionExecutor, "testAction") and the
// server path (executeAction, "execute"), with real shells and child processes, the real
// AppleScript interpreter, and recording fakes for keys, windows and the browser.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <mutex>

#include "DeckBuilders.h"
#include "ExecutionTestSupport.h"
#include "SystemParts.h"
#include "TempDir.h"
#include "execution/ChainCheck.h"
#include "execution/ProcessSpecs.h"
#include "execution/ScriptInterpreter.h"
#include "execution/ServerExecution.h"
#include "execution/SystemExecution.h"
#include "model/ActionError.h"
#include "model/JsonCodec.h"
#include "platform/MediaPlayers.h"

namespace quindle {
namespace {

// This program's own parts of the computer: a task pool, the HTTP client, the process
// launcher and the random source (see SystemParts.h).
test::SystemParts systemParts;

using test::chainAction;
using test::errorOf;
using test::makeAction;
using test::readFile;
using test::runSync;
using test::shellAction;
using test::writeScript;

class ActionPathsTest : public ::testing::Test {
  protected:
    // Sets the browser list and the default opener to logging scripts, so opening a URL leaves a
    // line in chrome.log or opener.log. Shortcuts and VS Code point at paths under the temporary
    // directory that are never created, and the VS Code name is one that no search path should
    // hold, so by default these tools are reported missing.
    ActionPathsTest() {
        programs_.browsers = {browser("chrome").string()};
        programs_.defaultBrowserOpener = browser("opener").string();
        programs_.shortcuts = dir_ / "no-shortcuts";
        programs_.vscodeFixed = {dir_ / "no-code"};
        programs_.vscodeName = "quindle-test-no-code";
    }

    std::filesystem::path browser(const std::string& name) {
        return writeScript(dir_ / name,
                           "echo \"$# $*\" >> '" + (dir_ / (name + ".log")).string() + "'");
    }
    // Path of a file that a shell step touches, so a test can tell afterwards whether that step
    // ran.
    std::string marker(const std::string& name) { return (dir_ / name).string(); }

    /// Stores @p actions in one profile of the deck.
    void store(std::vector<Action> actions) {
        // Chain steps are found by id among these actions through config_, so a test must store
        // its steps before it runs a chain that names them.
        Profile profile;
        profile.id = "p1";
        profile.name = "Test";
        profile.icon = "star.fill";
        profile.rows = 3;
        profile.columns = 3;
        profile.actions = std::move(actions);
        config_.saveProfiles({profile});
    }

    // The log callback appends every line to logLines_, which tests compare with the lines they
    // expect. The caller picks the script runner, so a test can pass a FakeScriptRunner with a
    // preset result or error.
    ExecutionServices services(ScriptRunner& scripts) {
        return ExecutionServices{config_,
                                 systemParts.processes(),
                                 systemParts.tasks(),
                                 scripts,
                                 [this](std::string_view line) { logLines_.emplace_back(line); },
                                 programs_};
    }
    // Uses the real interpreter_. A new ExecutionServices is built on each call, so a change to
    // programs_ made between two calls is seen by the later call.
    ExecutionServices services() { return services(interpreter_); }

    // Runs the test path to completion and returns its text. An error propagates and fails the
    // test.
    std::string testPath(Action action) {
        auto s = services();
        return runSync(executeTestAction(s, std::move(action)));
    }
    std::string serverPath(Action action) {
        auto s = services();
        return runSync(executeAction(s, std::move(action)));
    }
    // Returns the message of the error that the test path throws.
    std::string testPathError(Action action) {
        auto s = services();
        return errorOf(executeTestAction(s, std::move(action)));
    }
    std::string serverPathError(Action action) {
        auto s = services();
        return errorOf(executeAction(s, std::move(action)));
    }

    // Members are initialised in declaration order: dir_ must exist before config_ is built inside
    // it, and interpreter_ must come after keys_, windows_ and programs_, which it is given.
    test::TempDir dir_;
    // Gives config_ an executor. No test in this file runs it.
    boost::asio::io_context background_;
    ConfigManager config_{dir_ / "config", background_.get_executor()};
    ProgramPaths programs_;
    test::FakeKeyInjector keys_;
    test::FakeWindowActivator windows_;
    ScriptInterpreter interpreter_{keys_, windows_, systemParts.processes(), programs_,
                                   systemParts.tasks()};
    std::vector<std::string> logLines_;
};

// The test path throws a general message, while the server path returns a text that names the
// missing field.
TEST_F(ActionPathsTest, AMissingFieldIsAnErrorOnTheTestPathAndATextOnTheServerPath) {
    struct Case {
        ActionType type;
        std::string testError;
        std::string serverText;
    };
    const std::vector<Case> cases{
        {ActionType::appleScript, "Script not found", "No script defined"},
        {ActionType::shell, "Command not found", "No command defined"},
        {ActionType::shortcut, "Script not found", "No shortcut defined"},
        {ActionType::chrome, "Script not found", "No script defined"},
        {ActionType::vscode, "Command not found", "No VS Code command defined"},
        {ActionType::system, "Script not found", "No script defined"},
        {ActionType::multiAction, "Script not found", "No actions in chain"},
        {ActionType::keyboardShortcut, "Command not found", "No keyboard shortcut defined"},
    };
    for (const auto& c : cases) {
        const Action bare = makeAction("a", c.type, "Bare");
        // Streaming rawValue names the kind in the message of a failing case.
        EXPECT_EQ(testPathError(bare), c.testError) << rawValue(c.type);
        EXPECT_EQ(serverPath(bare), c.serverText) << rawValue(c.type);
    }
    // All eight kinds ran on both paths, yet only the server path's keyboard case writes a line,
    // so exactly one line is logged.
    EXPECT_EQ(logLines_,
              std::vector<std::string>{"executeAction: keyboardShortcut has no keyCombo!"});

    // An empty string is a value, not a missing field.
    EXPECT_EQ(testPath(shellAction("e", "", "Empty")), "");
    // An empty command still runs: the test path returns its empty output, and the server path
    // turns empty output into "Success".
    EXPECT_EQ(serverPath(shellAction("e", "", "Empty")), "Success");
}

TEST_F(ActionPathsTest, ShellRunnersDifferAsSpecified) {
    struct Case {
        std::string command;
        // The "!" prefix marks the case as expecting an error; the loop strips it before
        // comparing.
        std::string testResult;    // or the error, prefixed "!"
        std::string serverResult;  // or the error, prefixed "!"
    };
    // On the server path a non-zero exit is a failure whose message is the merged output, or
    // the exit status when the command printed nothing readable.
    const std::vector<Case> cases{
        {"echo hi", "hi\n", "hi\n"},
        {"true", "", "Success"},
        {"false", "!Execution failed: Command failed with exit code 1",
         "!Command failed with exit code 1"},
        {"exit 3", "!Execution failed: Command failed with exit code 3",
         "!Command failed with exit code 3"},
        {"echo out; echo broken >&2; exit 3", "!Execution failed: broken\n", "!out\nbroken\n"},
        {"echo only-error >&2; exit 1", "!Execution failed: only-error\n", "!only-error\n"},
        {"printf '\\377\\376'", "Success", "Success"},
        {"printf '\\377' >&2; exit 1", "!Execution failed: Unknown error",
         "!Command failed with exit code 1"},
        {"kill -TERM $$", "!Execution failed: Command ended by signal 15",
         "!Command ended by signal 15"},
        {"printf 'caf\\303\\251'", "caf\u00e9", "caf\u00e9"},
    };
    // For example, "echo out; echo broken >&2; exit 3" fails on both paths. The test path reports
    // only the error stream, "broken\n", while the server path reports both streams merged,
    // "out\nbroken\n". When the error stream is unreadable, the test path says "Unknown error" and
    // the server path gives the exit status.
    for (const auto& c : cases) {
        const Action action = shellAction("s", c.command, "Shell");
        if (c.testResult.starts_with("!")) {
            EXPECT_EQ(testPathError(action), c.testResult.substr(1)) << c.command;
        } else {
            EXPECT_EQ(testPath(action), c.testResult) << c.command;
        }
        if (c.serverResult.starts_with("!")) {
            EXPECT_EQ(serverPathError(action), c.serverResult.substr(1)) << c.command;
        } else {
            EXPECT_EQ(serverPath(action), c.serverResult) << c.command;
        }
    }
}

// The probe prints "bash" or "zsh" according to which shell variable is set, then "-". The first
// listed shell that exists is the one used.
TEST_F(ActionPathsTest, ExecutorShellIsZshElseBashElseSh) {
    const Action probe =
        shellAction("s", "echo ${BASH_VERSION:+bash}${ZSH_VERSION:+zsh}-", "Which");
    // The zsh entry does not exist, so /bin/bash runs the probe and sets BASH_VERSION.
    programs_.executorShells = {dir_ / "no-zsh", "/bin/bash", "/bin/sh"};
    EXPECT_EQ(testPath(probe), "bash-\n");
    // Neither of the first two entries exists, so /bin/sh runs. It sets neither variable, so only
    // "-" is printed.
    programs_.executorShells = {dir_ / "no-zsh", dir_ / "no-bash", "/bin/sh"};
    EXPECT_EQ(testPath(probe), "-\n");  // Debian's sh is dash
    // The server path uses serverShell alone with no fallback, so a missing file is a start error.
    programs_.serverShell = dir_ / "no-bash";
    EXPECT_EQ(serverPathError(probe),
              "Could not start " + (dir_ / "no-bash").string() + ": No such file or directory");
}

TEST_F(ActionPathsTest, ScriptErrorsTakeEachFamilysForm) {
    struct Case {
        std::optional<ScriptError> error;
        std::optional<std::string> result;
        std::string testOutcome;
        std::string serverOutcome;
    };
    using Kind = ScriptError::Kind;
    // The cases cover a result, no result, an empty result, a failure with a message, a failure
    // without one, and a script that could not be created. Without a message, each path supplies
    // its own default text.
    const std::vector<Case> cases{
        {std::nullopt, "value", "value", "value"},
        {std::nullopt, std::nullopt, "Success", "Success"},
        {std::nullopt, "", "", ""},
        {ScriptError(Kind::failed, "Expected end of line"), std::nullopt,
         "Execution failed: Expected end of line", "Expected end of line"},
        {ScriptError(Kind::failed, std::nullopt), std::nullopt,
         "Execution failed: AppleScript execution failed", "Unknown error"},
        {ScriptError(Kind::notCreated, std::nullopt), std::nullopt,
         "Execution failed: AppleScript execution failed", "Failed to create script"},
    };
    for (const auto& c : cases) {
        // A new fake for each case keeps one case's error or result from reaching the next case.
        test::FakeScriptRunner scripts;
        scripts.error = c.error;
        scripts.result = c.result;
        Action action = makeAction("a", ActionType::appleScript, "Script");
        action.script = "anything";
        auto s = services(scripts);
        const bool fails = c.error.has_value();
        EXPECT_EQ(
            fails ? errorOf(executeTestAction(s, action)) : runSync(executeTestAction(s, action)),
            c.testOutcome);
        if (fails) {
            // The server path rethrows the ScriptError itself, so both its type and its what()
            // text are checked.
            try {
                runSync(executeAction(s, action));
                // Reached only if the server path returned instead of throwing.
                ADD_FAILURE();
            } catch (const ScriptError& e) {
                EXPECT_EQ(std::string(e.what()), c.serverOutcome);
            }
        } else {
            EXPECT_EQ(runSync(executeAction(s, action)), c.serverOutcome);
        }
    }
    // A script the interpreter refuses, through the real runner.
    Action bad = makeAction("b", ActionType::system, "Bad");
    // This action has no fake; the real interpreter refuses the line. The test path prefixes
    // "Execution failed: ", while the server path gives the bare message.
    bad.script = "tell application \"Finder\" to empty the trash";
    const std::string message =
        "Line 1 is not supported on Linux: tell application \"Finder\" to empty the trash";
    EXPECT_EQ(testPathError(bad), "Execution failed: " + message);
    EXPECT_EQ(serverPathError(bad), message);
}

TEST_F(ActionPathsTest, ShortcutsAreNotAvailableOnLinuxAndRunInArgvFormWhereTheToolExists) {
    Action shortcut = makeAction("s", ActionType::shortcut, "Shortcut");
    // Quotes and "$(...)" in the name show whether it reaches the tool as one argument or passes
    // through a shell.
    shortcut.shortcutName = "My \"Flow\" $(touch pwned)";
    // With no tool at the default path, both paths fail with the same start error.
    const std::string missing = "Could not start " + programs_.shortcuts.string() +
                                ": Shortcuts are not available on Linux";
    EXPECT_EQ(testPathError(shortcut), missing);
    EXPECT_EQ(serverPathError(shortcut), missing);

    const auto args = dir_ / "shortcut-args";
    const auto mode = dir_ / "shortcut-mode";
    // The script writes its arguments one per line to args, then behaves as the word in the mode
    // file says. The file is read on each start, so one script serves all three cases.
    programs_.shortcuts = writeScript(
        dir_ / "shortcuts", "printf '%s\\n' \"$@\" > '" + args.string() +
                                "'\n"
                                "case $(cat '" +
                                mode.string() +
                                "') in\n"
                                "  quiet) ;;\n"
                                "  chatty) echo 'made 3 files';;\n"
                                "  failing) echo partial; echo 'no such shortcut' >&2; exit 1;;\n"
                                "esac");
    struct Case {
        std::string mode;
        std::string testOutcome;
        std::string serverOutcome;
    };
    for (const auto& c : std::vector<Case>{
             {"quiet", "Shortcut 'My \"Flow\" $(touch pwned)' executed successfully", "Success"},
             {"chatty", "made 3 files\n", "made 3 files\n"},
             {"failing", "Execution failed: no such shortcut\n", "partial\nno such shortcut\n"}}) {
        // Each case writes the mode before its runs.
        std::ofstream(mode) << c.mode;
        // On failure the test path throws with only the error stream. The server path returns both
        // streams merged as plain text, not as an error.
        EXPECT_EQ(c.mode == "failing" ? testPathError(shortcut) : testPath(shortcut),
                  c.testOutcome);
        EXPECT_EQ(serverPath(shortcut), c.serverOutcome);
        // Each run passes "run" and then the name, unchanged, as a separate argument.
        EXPECT_EQ(readFile(args), "run\nMy \"Flow\" $(touch pwned)\n");
    }
    // If a shell had expanded the name, "touch pwned" would have created this file in the current
    // directory.
    EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST_F(ActionPathsTest, VSCodeCommandsGoToTheCodeProgramAsOneArgument) {
    Action vscode = makeAction("v", ActionType::vscode, "Code");
    // The whole string, separator included, must arrive as one argument.
    vscode.command = "workbench.action.terminal.toggleTerminal; echo injected";
    // The message lists the fixed paths that were looked in and says the search path was tried
    // too.
    const std::string missing =
        "Could not start quindle-test-no-code: VS Code's command-line "
        "program was not found (looked in " +
        (dir_ / "no-code").string() + ", and on the search path)";
    EXPECT_EQ(testPathError(vscode), missing);
    EXPECT_EQ(serverPathError(vscode), missing);

    // At a fixed path the exit status is not looked at.
    const auto args = dir_ / "code-args";
    // The first fixed path is missing, so the second one is used. That script exits 1, yet both
    // paths report success.
    programs_.vscodeFixed = {
        dir_ / "no-code", writeScript(dir_ / "code-fixed",
                                      "printf '%s\\n' \"$@\" > '" + args.string() + "'\nexit 1")};
    EXPECT_EQ(testPath(vscode), "Command executed: " + *vscode.command);
    // The program gets "--command" followed by the whole command as one argument.
    EXPECT_EQ(readFile(args), "--command\n" + *vscode.command + "\n");
    EXPECT_EQ(serverPath(vscode), "Success");

    // Found on the search path: its exit status counts on the test path.
    programs_.vscodeFixed = {};
    const auto bin = dir_ / "bin";
    std::filesystem::create_directory(bin);
    // The script succeeds only when its second argument, the command, is "ok". Otherwise it writes
    // to the error stream and exits 2.
    writeScript(bin / "quindle-test-code",
                "[ \"$2\" = ok ] && exit 0\necho 'unknown command' >&2\nexit 2");
    programs_.vscodeName = "quindle-test-code";
    const std::string oldPath = std::getenv("PATH");
    ::setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);
    // A copy keeps the VS Code type and changes only the command.
    Action ok = vscode;
    ok.command = "ok";
    EXPECT_EQ(testPath(ok), "Command executed: ok");
    // On the search path a non-zero exit fails the test path with the error stream. The server
    // path returns that text instead of throwing.
    EXPECT_EQ(testPathError(vscode), "Execution failed: unknown command\n");
    EXPECT_EQ(serverPath(vscode), "unknown command\n");
    ::setenv("PATH", oldPath.c_str(), 1);
}

TEST_F(ActionPathsTest, VSCodeCommandsThatCodeWouldTakeAsOptionsAreRefused) {
    const auto args = dir_ / "code-args";
    programs_.vscodeFixed = {
        writeScript(dir_ / "code-fixed", "printf '%s\\n' \"$@\" > '" + args.string() + "'")};
    const std::string refused =
        "Could not run the VS Code command: a command cannot begin with \"-\"";
    // "-h", "--install-extension=..." and even a lone "-" begin with a dash. Each is refused on
    // both paths before the program starts.
    for (const std::string command : {"--install-extension=evil.extension", "-h", "-"}) {
        Action vscode = makeAction("v", ActionType::vscode, "Code");
        vscode.command = command;
        EXPECT_EQ(testPathError(vscode), refused) << command;
        EXPECT_EQ(serverPathError(vscode), refused) << command;
    }
    // The args file exists only if the script ever ran.
    EXPECT_FALSE(std::filesystem::exists(args)) << "code was started";

    Action inner = makeAction("v", ActionType::vscode, "Code");
    inner.command = "workbench.action.zoom-in";  // a dash inside is an ordinary character
    // Only a leading dash is refused.
    EXPECT_EQ(testPath(inner), "Command executed: workbench.action.zoom-in");
}

TEST_F(ActionPathsTest, OutputBeyondOneMebibyteIsCutAndSaysSoOnBothPaths) {
    // Prints three million "a" characters and then "done", far past the limit. The cut removes
    // everything from the limit on, including "done".
    const Action loud =
        shellAction("l", "head -c 3000000 /dev/zero | tr '\\000' a; echo done", "Loud");
    const std::string kept(kMaxActionOutputBytes, 'a');
    const std::string marker = "\n" + std::string(kOutputCutMarker) + "\n";
    // Each result is exactly kMaxActionOutputBytes of "a", then a newline, kOutputCutMarker and a
    // newline, and outputWasCut recognises that ending.
    for (const auto& result : {testPath(loud), serverPath(loud)}) {
        EXPECT_EQ(result.size(), kept.size() + marker.size());
        EXPECT_EQ(result.substr(0, kept.size()), kept);
        EXPECT_EQ(result.substr(kept.size()), marker);
        EXPECT_TRUE(outputWasCut(result));
    }
}

TEST_F(ActionPathsTest, ChromeOpensTheUrlOnTheTestPathAndPrefersTheScriptEverywhere) {
    Action urlOnly = makeAction("c", ActionType::chrome, "Site");
    urlOnly.url = "https://example.com/?q=a b";
    // The URL's space does not split it: the log line starts with "1", one argument.
    EXPECT_EQ(testPath(urlOnly), "Opened https://example.com/?q=a b");
    EXPECT_EQ(readFile(dir_ / "chrome.log"), "1 https://example.com/?q=a b\n");
    // The server path does not use url; a chrome action there needs a script.
    EXPECT_EQ(serverPath(urlOnly), "No script defined");

    Action both = urlOnly;
    both.url = "https://not-opened.example";
    both.script = "return \"from the script\"";
    // When there is a script, it wins on both paths.
    EXPECT_EQ(testPath(both), "from the script");
    EXPECT_EQ(serverPath(both), "from the script");
    // The log still holds only the first URL, so the second URL was never opened.
    EXPECT_EQ(readFile(dir_ / "chrome.log"), "1 https://example.com/?q=a b\n");

    // A browser that fails at once is reported, not claimed as opened.
    programs_.browsers = {
        writeScript(dir_ / "dead-browser", "echo 'Missing X server' >&2; exit 1").string()};
    urlOnly.url = "https://example.com";
    // A browser that exits at once has its status and its error output put in the message.
    EXPECT_EQ(testPathError(urlOnly),
              "Could not open https://example.com: " + (dir_ / "dead-browser").string() +
                  " exited with status 1 (Missing X server)");
}

TEST_F(ActionPathsTest, KeyboardShortcutsOnBothPaths) {
    Action keyboard = makeAction("k", ActionType::keyboardShortcut, "Reopen");
    keyboard.keyCombo = "cmd+shift+t";
    // cmd+shift+t reaches the fake injector as a key with ctrl+shift, the same event on both
    // paths.
    EXPECT_EQ(testPath(keyboard), "Success");
    EXPECT_TRUE(logLines_.empty());  // the test path logs nothing
    EXPECT_EQ(serverPath(keyboard), "Success");
    keyboard.keyCombo = "Ctrl+F13";
    EXPECT_EQ(serverPath(keyboard), "Success");
    // Ctrl+F13 has no known key, so the server path types the text "f13" with ctrl held, as the
    // log below also says.
    EXPECT_EQ(keys_.events(), (std::vector<std::string>{"key 0x74 ctrl+shift",
                                                        "key 0x74 ctrl+shift", "type 'f13' ctrl"}));
    // Only the server path writes these lines: one per run, plus the key each combo produced.
    EXPECT_EQ(logLines_,
              (std::vector<std::string>{
                  "executeAction: Executing keyboard shortcut: cmd+shift+t",
                  "executeKeyboardShortcut: Generated AppleScript for 'cmd+shift+t': key=t",
                  "executeAction: Executing keyboard shortcut: Ctrl+F13",
                  "executeKeyboardShortcut: Unknown key 'f13', falling back to keystroke",
                  "executeKeyboardShortcut: Generated AppleScript for 'Ctrl+F13': key=f13",
              }));
    // A combo with no key after "+" is "Command not found" on the test path and a returned
    // "Invalid keyboard shortcut" on the server path.
    keyboard.keyCombo = "+";
    EXPECT_EQ(testPathError(keyboard), "Command not found");
    EXPECT_EQ(serverPath(keyboard), "Invalid keyboard shortcut");
}

/// A session with a fixed set of players: answers with @c player, records the keys.
class FakeMediaPlayers final : public MediaPlayers {
  public:
    // Records every key it is sent and answers with player. An empty player means no player is
    // running.
    std::optional<std::string> send(MediaKey key) override {
        // The lock keeps keys consistent if send is called from more than one thread.
        std::lock_guard lock(mutex);
        keys.push_back(key);
        return player;
    }
    std::mutex mutex;
    std::optional<std::string> player;
    std::vector<MediaKey> keys;
};

TEST_F(ActionPathsTest, MediaKeysGoToThePlayerElseToTheKeyboard) {
    FakeMediaPlayers players;
    test::FakeKeyInjector keys;
    // These services hold pointers to players and keys, so both must outlive them.
    auto services = this->services();
    services.mediaPlayers = &players;
    services.keys = &keys;
    Action media = makeAction("m", ActionType::keyboardShortcut, "Media");

    // A running player takes the key on both paths; the keyboard is not touched.
    players.player = "org.mpris.MediaPlayer2.fake";
    // The names match whatever their case: "NextTrack" and "previoustrack" are accepted.
    const std::pair<std::string, MediaKey> named[] = {{"playpause", MediaKey::playPause},
                                                      {"NextTrack", MediaKey::nextTrack},
                                                      {"previoustrack", MediaKey::previousTrack}};
    for (const auto& [name, key] : named) {
        media.keyCombo = name;
        EXPECT_EQ(runSync(executeAction(services, media)), "Sent to org.mpris.MediaPlayer2.fake");
        EXPECT_EQ(runSync(executeTestAction(services, media)),
                  "Sent to org.mpris.MediaPlayer2.fake");
        // Guards back() below, so an empty list ends the test instead of reading past it.
        ASSERT_FALSE(players.keys.empty());
        EXPECT_EQ(players.keys.back(), key) << name;
    }
    // While a player answers, the keyboard injector receives nothing on either path.
    EXPECT_TRUE(keys.events().empty());

    // Without a player the keyboard's own media key is sent.
    players.player.reset();
    media.keyCombo = "playpause";
    // When send returns no player, the key goes to the keyboard injector and the path reports
    // "Success".
    EXPECT_EQ(runSync(executeAction(services, media)), "Success");
    media.keyCombo = "nexttrack";
    EXPECT_EQ(runSync(executeTestAction(services, media)), "Success");
    EXPECT_EQ(keys.events(), (std::vector<std::string>{"key 0x1008ff14", "key 0x1008ff17"}));

    // With neither, the failure says why.
    services.keys = nullptr;
    // With no player and no keyboard, the server path throws instead of reporting success.
    EXPECT_EQ(errorOf(executeAction(services, media)),
              "No media player is running and no keyboard is available to send the key");
}

TEST_F(ActionPathsTest, ChainsSkipOrReportMissingSteps) {
    store({shellAction("one", "printf one", "First"), shellAction("three", "printf three", "Third"),
           chainAction("inner", {"one"}, "Inner")});
    // The step "ghost" is not stored. The test path skips it and counts two steps; the server path
    // reports it as "Not found" and goes on.
    const Action steps = chainAction("c", {"one", "ghost", "three"}, "Chain");
    EXPECT_EQ(testPath(steps), "Multi-action completed: 2 actions");
    EXPECT_EQ(serverPath(steps),
              "Chain completed: First: one, Action ghost: Not found, Third: three");

    // The inner chain's own result text is embedded in the outer one. The test path counts only
    // top-level steps, 2.
    const Action nested = chainAction("n", {"inner", "three"}, "Nested");
    EXPECT_EQ(testPath(nested), "Multi-action completed: 2 actions");
    EXPECT_EQ(serverPath(nested),
              "Chain completed: Inner: Chain completed: First: one, Third: three");

    // An empty chain succeeds with 0 on the test path but is a "No actions in chain" text on the
    // server path.
    const Action empty = chainAction("e", {}, "Empty");
    EXPECT_EQ(testPath(empty), "Multi-action completed: 0 actions");
    EXPECT_EQ(serverPath(empty), "No actions in chain");
}

TEST_F(ActionPathsTest, AFailingStepEndsTheTestChainButNotTheServerChain) {
    Action broken = makeAction("broken", ActionType::appleScript, "Broken");
    broken.script = "bogus";
    store({shellAction("one", "printf one", "First"), broken,
           shellAction("three", "touch '" + marker("third-ran") + "'; printf three", "Third")});
    const Action steps = chainAction("c", {"one", "broken", "three"}, "Chain");

    // The test path stops at the failing script, so the third step never touches its marker.
    EXPECT_EQ(testPathError(steps), "Execution failed: Line 1 is not supported on Linux: bogus");
    EXPECT_FALSE(std::filesystem::exists(marker("third-ran")));

    // The server path records the error inline and runs the remaining steps.
    EXPECT_EQ(serverPath(steps),
              "Chain completed: First: one, Broken: Error - Line 1 is not "
              "supported on Linux: bogus, Third: three");
    EXPECT_TRUE(std::filesystem::exists(marker("third-ran")));
}

TEST_F(ActionPathsTest, AnActionOfAnUnknownKindNeverRunsOnEitherPath) {
    // As a newer build stored it: a command member that a shell would happily run.
    const Action future = actionFromJson(
        parseJson(R"({"id":"f","name":"Future","icon":"star","color":"#000000","type":"hologram",)"
                  R"("command":"touch ')" +
                  marker("future-ran") + R"('"})"));
    // An unrecognised type parses as unknown while the command member is kept, which is why the
    // marker check below matters.
    ASSERT_EQ(future.type, ActionType::unknown);
    store({future, shellAction("after", "printf after", "After")});
    EXPECT_EQ(serverPathError(future), "This button needs a newer version of Quindle");
    EXPECT_EQ(testPathError(future), "This button needs a newer version of Quindle");
    // In a chain the server path reports the step and goes on; the test path stops there.
    const Action steps = chainAction("c", {"f", "after"}, "Chain");
    // In a chain the server path reports the step and goes on, while the test path throws at that
    // step.
    EXPECT_EQ(serverPath(steps),
              "Chain completed: Future: Error - This button needs a newer version of Quindle, "
              "After: after");
    EXPECT_EQ(testPathError(steps), "This button needs a newer version of Quindle");
    EXPECT_FALSE(std::filesystem::exists(marker("future-ran")));
}

TEST_F(ActionPathsTest, TheServerChainPausesAfterEachSuccessfulStep) {
    store({shellAction("one", "printf one", "First"), shellAction("two", "printf two", "Second")});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(serverPath(chainAction("c", {"one", "two"}, "Chain")),
              "Chain completed: First: one, Second: two");
    // Each step only prints a word, so at least 600 ms for two successful steps comes from the
    // pauses after them.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(600));
}

TEST_F(ActionPathsTest, AChainThatContainsItselfIsRefusedBeforeAnyStepRuns) {
    const Action first = shellAction("one", "touch '" + marker("first-ran") + "'", "First");
    // "loop" names itself directly, while "a" and "b" name each other, a cycle of two.
    store({first, chainAction("loop", {"one", "loop"}, "Loop"), chainAction("a", {"one", "b"}, "A"),
           chainAction("b", {"a"}, "B")});
    struct Case {
        Action chain;
        std::string message;
    };
    // In the third case the chain under test is not stored, so it is not in the cycle. The
    // reported path starts at the stored chain B and returns to it through A.
    const std::vector<Case> cases{
        {chainAction("loop", {"one", "loop"}, "Loop"),
         "Chain \"Loop\" contains itself (\"Loop\" \u2192 \"Loop\"); nothing was run"},
        {chainAction("a", {"one", "b"}, "A"),
         "Chain \"A\" contains itself (\"A\" \u2192 \"B\" \u2192 \"A\"); nothing was run"},
        // A chain under test (not stored) whose steps loop among stored chains.
        {chainAction("test-1", {"one", "b"}, "Under test"),
         "Chain \"B\" contains itself (\"B\" \u2192 \"A\" \u2192 \"B\"); nothing was run"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(testPathError(c.chain), c.message);
        EXPECT_EQ(serverPathError(c.chain), c.message);
    }
    // The cycle check covers the whole tree before any step runs, so even the first step never
    // touches its marker.
    EXPECT_FALSE(std::filesystem::exists(marker("first-ran")));
}

TEST_F(ActionPathsTest, ChainNestingIsBounded) {
    std::vector<Action> actions{shellAction("leaf", "printf leaf", "Leaf")};
    // actions[0] is the leaf and actions[k] is "Level k", which wraps level k-1. The loop goes one
    // level past kMaxChainDepth.
    for (std::size_t level = 1; level <= kMaxChainDepth + 1; ++level) {
        const std::string below = level == 1 ? "leaf" : "level" + std::to_string(level - 1);
        actions.push_back(chainAction("level" + std::to_string(level), {below},
                                      "Level " + std::to_string(level)));
    }
    store(actions);
    const Action deepest = actions[kMaxChainDepth];  // eight chains inside one another
    // Level 8 holds exactly eight chains and runs. The test path counts its one top-level step.
    EXPECT_EQ(testPath(deepest), "Multi-action completed: 1 actions");
    EXPECT_TRUE(serverPath(deepest).ends_with("Leaf: leaf"));
    const std::string message =
        "Chain \"Level 9\" nests chains more than 8 levels deep; nothing was run";
    // Level 9 is one chain too deep, so both paths refuse it before anything runs.
    EXPECT_EQ(testPathError(actions.back()), message);
    EXPECT_EQ(serverPathError(actions.back()), message);
}

TEST_F(ActionPathsTest, ActionsRunConcurrentlyWithoutBlockingTheThread) {
    Action slow = makeAction("slow", ActionType::appleScript, "Slow");
    slow.script = "delay 0.5\nreturn \"slow\"";
    Action fast = shellAction("fast", "printf fast", "Fast");
    // Both coroutines share this one thread, so finished needs no lock.
    boost::asio::io_context context;  // one thread, like a network event loop
    auto s = services();
    std::vector<std::string> finished;
    auto run = [&](Action action) -> boost::asio::awaitable<void> {
        finished.push_back(co_await executeAction(s, std::move(action)));
    };
    boost::asio::co_spawn(context, run(slow), boost::asio::detached);
    boost::asio::co_spawn(context, run(fast), boost::asio::detached);
    // run_for bounds the wait, so an action that hangs cannot stall the test forever.
    context.run_for(std::chrono::seconds(30));
    // "fast" finishing first shows that the slow script's delay did not block the shared thread.
    EXPECT_EQ(finished, (std::vector<std::string>{"fast", "slow"}));
}

TEST_F(ActionPathsTest, SystemExecutionWiresThePartsItIsGiven) {
    std::vector<std::string> lines;
    // SystemExecution builds its own services from the parts it is given. The lambda collects that
    // system's log lines instead of logLines_.
    SystemExecution system(config_, systemParts.processes(), systemParts.tasks(), keys_, windows_,
                           nullptr, [&](std::string_view line) { lines.emplace_back(line); });
    EXPECT_EQ(runSync(executeAction(system.services(), shellAction("s", "echo hi", "Echo"))),
              "hi\n");
    EXPECT_EQ(runSync(executeTestAction(system.services(), shellAction("s", "echo hi", "Echo"))),
              "hi\n");
    Action script = makeAction("a", ActionType::appleScript, "Script");
    // The shell command in the script runs, and its output without the trailing newline becomes
    // the result.
    script.script = "do shell script \"echo from sh\"";
    EXPECT_EQ(runSync(executeAction(system.services(), script)), "from sh");
    Action keyboard = makeAction("k", ActionType::keyboardShortcut, "Keys");
    keyboard.keyCombo = "";
    // An empty combo is an invalid shortcut, but it is still logged first, with nothing after the
    // colon.
    EXPECT_EQ(runSync(executeAction(system.services(), keyboard)), "Invalid keyboard shortcut");
    EXPECT_EQ(lines, std::vector<std::string>{"executeAction: Executing keyboard shortcut: "});
}

TEST_F(ActionPathsTest, AVolumeActionWithoutASoundServerFailsClearly) {
    // The previous value is saved so the end of the test can restore it, or remove the variable if
    // it was unset.
    const char* previous = std::getenv("PULSE_SERVER");
    const std::string saved = previous ? previous : "";
    ::setenv("PULSE_SERVER", ("unix:" + (dir_ / "no-sound-server").string()).c_str(), 1);
    const Profile deck = Profile::createDefault();
    for (const std::string id : {"system-volume-up", "system-volume-down"}) {
        // Dereferencing find_if assumes the default profile holds both volume actions.
        const Action action = *std::find_if(deck.actions.begin(), deck.actions.end(),
                                            [&](const Action& a) { return a.id == id; });
        EXPECT_TRUE(
            serverPathError(action).starts_with("Could not change the volume: Connection failure"))
            << serverPathError(action);
        EXPECT_TRUE(testPathError(action).starts_with(
            "Execution failed: Could not change the volume: Connection failure"));
    }
    // Restores the environment so later tests see the sound server setting as it was.
    if (previous) {
        ::setenv("PULSE_SERVER", saved.c_str(), 1);
    } else {
        ::unsetenv("PULSE_SERVER");
    }
}

}  // namespace
}  // namespace quindle
