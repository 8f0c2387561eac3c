// The wlroots backend end to end: a real headless sway, our logging client in a window, and
// actions run through the interpreter with the input layer choosing the backend itself.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "Eventually.h"
#include "HeadlessSway.h"
#include "SystemParts.h"
#include "execution/ExecutionTestSupport.h"
#include "execution/ScriptInterpreter.h"
#include "execution/ServerExecution.h"
#include "platform/input/InputManager.h"
#include "platform/linux/WlrootsInputBackend.h"
#include "recording/AppleScriptGenerator.h"

namespace quindle {
namespace {

// This program's own parts of the computer: a task pool, the HTTP client, the process
// launcher and the random source (see SystemParts.h).
test::SystemParts systemParts;

using test::ChildProcess;
using test::runSync;

/// Sets environment variables for the test's life and puts the old values back.
class Environment {
  public:
    void set(const char* name, const std::string& value) {
        remember(name);
        ::setenv(name, value.c_str(), 1);
    }
    void unset(const char* name) {
        remember(name);
        ::unsetenv(name);
    }
    ~Environment() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

  private:
    void remember(const char* name) {
        const char* value = std::getenv(name);
        saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

/// The client's lines starting with @p prefix, from line @p from on.
std::vector<std::string> linesFrom(const std::string& output, std::size_t from,
                                   const std::string& prefix) {
    std::vector<std::string> lines;
    std::istringstream in(output.substr(from));
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(prefix)) {
            lines.push_back(line);
        }
    }
    return lines;
}

/// Field @p index (0-based, space-separated) of @p line.
std::string fieldOf(const std::string& line, std::size_t index) {
    std::istringstream in(line);
    std::string field;
    for (std::size_t i = 0; i <= index && in >> field; ++i) {
    }
    return field;
}

class WlrootsSwayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(sway_.socket().empty()) << "sway did not start:\n" << sway_.log();
        // A Wayland session with only sway: no X display, no session bus (so no portal).
        env_.set("WAYLAND_DISPLAY", sway_.socket());
        env_.set("XDG_SESSION_TYPE", "wayland");
        env_.set("XDG_RUNTIME_DIR", (dir_ / "runtime").string());
        env_.unset("DISPLAY");
        env_.unset("DBUS_SESSION_BUS_ADDRESS");
        env_.set("XKB_DEFAULT_LAYOUT", "us");  // the seat has no keyboard to learn one from
        logger_ = std::make_unique<ChildProcess>(
            QUINDLE_KEY_LOGGER, std::vector<std::string>{},
            std::vector<std::string>{"WAYLAND_DISPLAY=" + sway_.socket()});
        ASSERT_TRUE(logger_->waitForOutput("ready", std::chrono::seconds(20))) << logger_->output();

        input_ = std::make_unique<InputManager>(
            systemInputHooks((dir_ / "config").string(), [] { return false; }));
        input_->start();
        input_->waitUntilSettled();
        ASSERT_EQ(input_->status(), (InputStatus{InputBackendKind::wlroots, InputState::ready, {}}))
            << describe(input_->status());
        // The client takes a keyboard once the seat has one (our virtual keyboard); keys
        // sent before that would reach nobody.
        ASSERT_TRUE(logger_->waitForOutput("focus", std::chrono::seconds(10))) << logger_->output();
        windows_ = makeSystemWindowActivator();
        interpreter_ = std::make_unique<ScriptInterpreter>(
            *input_, *windows_, systemParts.processes(), programs_, systemParts.tasks());
    }

    std::string execute(Action action) {
        ExecutionServices services{
            config_, systemParts.processes(), systemParts.tasks(), *interpreter_, {}, programs_};
        return runSync(executeAction(services, std::move(action)));
    }
    static Action script(const std::string& source) {
        Action a;
        a.id = "s";
        a.name = "Script";
        a.type = ActionType::appleScript;
        a.script = source;
        return a;
    }
    /// Waits until the client has printed @p count lines starting with @p prefix since
    /// @p from, and returns them.
    std::vector<std::string> await(std::size_t from, const std::string& prefix, std::size_t count) {
        test::eventually([&] {
            logger_->readAvailable();
            return linesFrom(logger_->output(), from, prefix).size() >= count;
        });
        return linesFrom(logger_->output(), from, prefix);
    }

    test::TempDir dir_;
    test::HeadlessSway sway_;
    Environment env_;
    std::unique_ptr<ChildProcess> logger_;
    boost::asio::io_context background_;
    ConfigManager config_{dir_ / "config", background_.get_executor()};
    ProgramPaths programs_;
    std::unique_ptr<InputManager> input_;
    std::unique_ptr<WindowActivator> windows_;
    std::unique_ptr<ScriptInterpreter> interpreter_;
};

TEST_F(WlrootsSwayTest, CombinationTextClickScrollAndAReplayedMacroReachTheWindow) {
    // cmd+shift+t arrives as Ctrl+Shift+t.
    std::size_t mark = logger_->output().size();
    Action shortcut;
    shortcut.id = "k";
    shortcut.name = "Reopen tab";
    shortcut.type = ActionType::keyboardShortcut;
    shortcut.keyCombo = "cmd+shift+t";
    EXPECT_EQ(execute(shortcut), "Success");
    auto keys = await(mark, "key ", 1);
    ASSERT_EQ(keys.size(), 1U) << logger_->output();
    EXPECT_EQ(fieldOf(keys[0], 2), "t") << keys[0];
    EXPECT_EQ(fieldOf(keys[0], 4), "ctrl+shift") << keys[0];

    // Text with characters the layout lacks, then a plain key: the user's layout is back.
    mark = logger_->output().size();
    EXPECT_EQ(execute(script("tell application \"System Events\" to keystroke \"Hé€😀\"")),
              "Success");
    EXPECT_EQ(execute(script("tell application \"System Events\" to keystroke \"a\"")), "Success");
    keys = await(mark, "key ", 5);
    ASSERT_EQ(keys.size(), 5U) << logger_->output();
    std::string typed;
    for (const auto& line : keys) {
        EXPECT_EQ(fieldOf(line, 4), "-") << line;  // no modifier left held
        typed += fieldOf(line, 3);
    }
    EXPECT_EQ(typed, "Hé€😀a");
    EXPECT_EQ(fieldOf(keys[4], 2), "a") << "the user's layout was not restored: " << keys[4];

    // A click lands where it was aimed.
    mark = logger_->output().size();
    EXPECT_EQ(execute(script("tell application \"System Events\" to click at {100, 200}")),
              "Success");
    auto buttons = await(mark, "button ", 2);
    ASSERT_EQ(buttons.size(), 2U) << logger_->output();
    EXPECT_EQ(buttons[0], "button 272 pressed 100 200");
    EXPECT_EQ(buttons[1], "button 272 released 100 200");

    // Scrolling, in wheel steps.
    mark = logger_->output().size();
    input_->scroll(3, 0);
    input_->scroll(0, -1);
    auto scrolls = await(mark, "scroll ", 2);
    EXPECT_EQ(scrolls, (std::vector<std::string>{"scroll vertical 3", "scroll horizontal -1"}));

    // A recorded macro, replayed through the script it was turned into.
    RecordedEvent h{EventType::keyDown, 4, "h", {}, 0, std::nullopt, std::nullopt};
    RecordedEvent i{EventType::keyDown, 34, "i", {"shift"}, 0.05, std::nullopt, std::nullopt};
    RecordedEvent click{EventType::leftClick, std::nullopt, std::nullopt, {}, 0.05, 640.0, 360.0};
    mark = logger_->output().size();
    EXPECT_EQ(execute(script(generateAppleScript({h, i, click}, std::nullopt))), "Success");
    keys = await(mark, "key ", 2);
    buttons = await(mark, "button ", 1);
    ASSERT_EQ(keys.size(), 2U) << logger_->output();
    EXPECT_EQ(fieldOf(keys[0], 3), "h");
    EXPECT_EQ(fieldOf(keys[1], 3), "I");
    ASSERT_FALSE(buttons.empty()) << logger_->output();
    EXPECT_EQ(buttons[0], "button 272 pressed 640 360");
}

TEST_F(WlrootsSwayTest, ALaterStartTakesTheLayoutTheSeatsKeyboardHas) {
    // The first backend has no seat keyboard to learn from and takes the system's layout
    // (German here); the next one reads the seat's keyboard, now that one, whatever the
    // system says by then.
    input_.reset();
    interpreter_.reset();
    env_.set("XKB_DEFAULT_LAYOUT", "de");
    std::size_t mark = logger_->output().size();
    InputManager german(systemInputHooks((dir_ / "config").string(), [] { return false; }));
    german.start();
    german.waitUntilSettled();
    ASSERT_EQ(german.status().state, InputState::ready);
    // The seat lost its keyboard with the first backend; the window takes the new one.
    ASSERT_EQ(await(mark, "focus", 1).size(), 1U) << logger_->output();
    mark = logger_->output().size();
    german.pressKey('z', {});
    auto keys = await(mark, "key ", 1);
    ASSERT_EQ(keys.size(), 1U) << logger_->output();
    EXPECT_EQ(fieldOf(keys[0], 1), "z");
    EXPECT_EQ(fieldOf(keys[0], 5), "21") << "z is on the Y key in German";

    env_.set("XKB_DEFAULT_LAYOUT", "us");
    InputManager later(systemInputHooks((dir_ / "config").string(), [] { return false; }));
    later.start();
    later.waitUntilSettled();
    ASSERT_EQ(later.status().state, InputState::ready);
    mark = logger_->output().size();
    later.pressKey('z', {});
    keys = await(mark, "key ", 1);
    ASSERT_EQ(keys.size(), 1U) << logger_->output();
    EXPECT_EQ(fieldOf(keys[0], 1), "z");
    EXPECT_EQ(fieldOf(keys[0], 5), "21") << keys[0];
}

TEST_F(WlrootsSwayTest, TheFirstKeyOfANewKeyboardReachesTheWindow) {
    // Each round the seat has no keyboard, a new one appears and its first key goes out at
    // once: the window must have taken the keyboard before that key arrives.
    std::size_t mark = logger_->output().size();
    interpreter_.reset();
    input_.reset();
    ASSERT_FALSE(await(mark, "unfocus", 1).empty()) << logger_->output().substr(mark);
    for (char letter = 'a'; letter <= 'h'; ++letter) {
        SCOPED_TRACE(std::string("round ") + letter);
        mark = logger_->output().size();
        auto backend = makeWlrootsInputBackend();
        ASSERT_EQ(backend->open(), InputState::ready);
        backend->pressKey(static_cast<std::uint32_t>(letter), {});
        const auto keys = await(mark, "key ", 1);
        ASSERT_EQ(keys.size(), 1U) << logger_->output().substr(mark);
        EXPECT_EQ(fieldOf(keys[0], 1), std::string(1, letter)) << keys[0];
        mark = logger_->output().size();
        backend.reset();
        ASSERT_FALSE(await(mark, "unfocus", 1).empty()) << logger_->output().substr(mark);
    }
}

TEST_F(WlrootsSwayTest, ACompositorThatGoesAwayMakesInputUnavailable) {
    sway_.stop();
    try {
        input_->pressKey('a', {});
        ADD_FAILURE() << "a key was reported sent to a compositor that is gone";
    } catch (const DesktopError& e) {
        EXPECT_NE(std::string(e.what()).find("closed the connection"), std::string::npos)
            << e.what();
    }
    EXPECT_EQ(input_->status().state, InputState::unavailable);
    EXPECT_THROW(input_->click(1, 1), DesktopError);
}

TEST_F(WlrootsSwayTest, AClickOutsideTheScreenFailsWithAMessage) {
    ExecutionServices services{
        config_, systemParts.processes(), systemParts.tasks(), *interpreter_, {}, programs_};
    const std::string error = test::errorOf(executeAction(
        services, script("tell application \"System Events\" to click at {5000, 10}")));
    EXPECT_NE(error.find("outside the screen (1280x720)"), std::string::npos) << error;
}

}  // namespace
}  // namespace quindle

namespace quindle {
namespace {

/// `quindle --headless` names the input backend in one line at start-up.
std::string headlessInputLine(const std::vector<std::string>& environment) {
    test::TempDir home;
    std::filesystem::create_directories(home / "config/Quindle");
    std::ofstream(home / "config/Quindle/settings.json") << R"({"serverPort":0})";
    std::vector<std::string> env{"XDG_CONFIG_HOME=" + (home / "config").string(),
                                 "XDG_STATE_HOME=" + (home / "state").string(),
                                 "XDG_DATA_HOME=" + (home / "data").string(),
                                 "XDG_RUNTIME_DIR=" + (home / "runtime").string(),
                                 "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"};
    env.insert(env.end(), environment.begin(), environment.end());
    ChildProcess quindle(QUINDLE_BINARY, {"--headless"}, env);
    EXPECT_TRUE(quindle.waitForOutput("Quindle started successfully!", std::chrono::seconds(20)))
        << quindle.output();
    quindle.signal(SIGINT);
    EXPECT_EQ(quindle.wait(), 0) << quindle.output();
    const auto at = quindle.output().find("Input: ");
    return at == std::string::npos
               ? quindle.output()
               : quindle.output().substr(at, quindle.output().find('\n', at) - at);
}

TEST(HeadlessInputLineTest, NamesTheBackendOrWhatIsMissing) {
    test::HeadlessSway sway;
    ASSERT_FALSE(sway.socket().empty()) << sway.log();
    EXPECT_EQ(headlessInputLine(
                  {"WAYLAND_DISPLAY=" + sway.socket(), "DISPLAY=", "XDG_SESSION_TYPE=wayland"}),
              "Input: wlroots virtual keyboard: ready");
    EXPECT_EQ(headlessInputLine({"WAYLAND_DISPLAY=", "DISPLAY=", "XDG_SESSION_TYPE=tty"}),
              "Input: none: unavailable (no display, portal or compositor support found; switch "
              "on \"Use uinput\" in the General settings)");
}

}  // namespace
}  // namespace quindle
