// Keyboard and click actions against a real X server (Xvfb), observed by a real X client
// (xev) that prints every key, button and focus event its window receives.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <sstream>

#include "ChildProcess.h"
#include "Eventually.h"
#include "ExecutionTestSupport.h"
#include "SystemParts.h"
#include "TempDir.h"
#include "execution/ScriptInterpreter.h"
#include "execution/ServerExecution.h"
#include "platform/MediaPlayers.h"

namespace quindle {
namespace {

// This program's own parts of the computer: a task pool, the HTTP client, the process
// launcher and the random source (see SystemParts.h).
test::SystemParts systemParts;

using test::ChildProcess;
using test::runSync;

/// Xvfb on a display number it picks itself (-displayfd), stopped with the object.
class VirtualDisplay {
  public:
    VirtualDisplay()
        : server_("/usr/bin/Xvfb",
                  {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"}, {}) {
        test::eventually(
            [&] {
                server_.readAvailable();
                std::istringstream lines(server_.output());
                for (std::string line; std::getline(lines, line) && !lines.eof();) {
                    if (!line.empty() &&
                        line.find_first_not_of("0123456789") == std::string::npos) {
                        name_ = ":" + line;
                    }
                }
                return !name_.empty();
            },
            std::chrono::seconds(20));
    }
    const std::string& name() const { return name_; }
    void stop() {
        server_.signal(SIGTERM);
        server_.wait();
    }

  private:
    ChildProcess server_;
    std::string name_;
};

struct KeyPress {
    std::string state;
    std::string keysym;
};

/// The text after @p marker (searched from @p pos) up to @p end; empty when absent.
std::string field(const std::string& text, std::size_t pos, const std::string& marker, char end) {
    const auto begin = text.find(marker, pos);
    if (begin == std::string::npos) {
        return {};
    }
    const auto start = begin + marker.size();
    return text.substr(start, text.find(end, start) - start);
}

/// The KeyPress events in xev's output, without the modifier keys themselves. xev writes
///     KeyPress event, serial 28, ...
///         root 0x50d, ...
///         state 0x5, keycode 28 (keysym 0x54, T), same_screen YES,
std::vector<KeyPress> keyPresses(const std::string& output) {
    std::vector<KeyPress> presses;
    for (auto at = output.find("KeyPress event"); at != std::string::npos;
         at = output.find("KeyPress event", at + 1)) {
        const std::string state = field(output, at, "state ", ',');
        const std::string keysym = field(output, at, "(keysym ", ')');  // "0x54, T"
        const std::string name = keysym.substr(keysym.find(' ') + 1);
        if (name.starts_with("Control") || name.starts_with("Shift") || name.starts_with("Alt") ||
            name.starts_with("Super")) {
            continue;
        }
        presses.push_back({state, keysym.substr(0, keysym.find(',')) + " " + name});
    }
    return presses;
}

class XTestIntegrationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(display_.name().empty()) << "Xvfb did not start";
        const char* previous = std::getenv("DISPLAY");
        savedDisplay_ = previous ? std::optional<std::string>(previous) : std::nullopt;
        ::setenv("DISPLAY", display_.name().c_str(), 1);
        capture_ = std::make_unique<ChildProcess>(
            "/usr/bin/xev",
            std::vector<std::string>{"-display", display_.name(), "-geometry", "400x300+0+0",
                                     "-name", "Quindle Capture", "-event", "keyboard", "-event",
                                     "button", "-event", "focus", "-event", "structure"},
            // Xlib's XKB path in xev now and then misses a keymap change made while it runs
            // (a borrowed key then reads NoSymbol); the core path applies MappingNotify in order.
            std::vector<std::string>{"XKB_DISABLE=1"});
        ASSERT_TRUE(capture_->waitForOutput("MapNotify", std::chrono::seconds(20)));
        keys_ = makeSystemKeyInjector();
        windows_ = makeSystemWindowActivator();
        interpreter_ = std::make_unique<ScriptInterpreter>(
            *keys_, *windows_, systemParts.processes(), programs_, systemParts.tasks());
    }
    void TearDown() override {
        interpreter_.reset();
        keys_.reset();
        windows_.reset();
        capture_.reset();
        if (savedDisplay_) {
            ::setenv("DISPLAY", savedDisplay_->c_str(), 1);
        } else {
            ::unsetenv("DISPLAY");
        }
    }

    std::string execute(Action action) {
        ExecutionServices services{
            config_, systemParts.processes(), systemParts.tasks(), *interpreter_, {}, programs_};
        return runSync(executeAction(services, std::move(action)));
    }
    static Action script(const std::string& source) {
        Action a;
        a.id = "x";
        a.name = "Script";
        a.type = ActionType::appleScript;
        a.script = source;
        return a;
    }

    VirtualDisplay display_;
    std::optional<std::string> savedDisplay_;
    std::unique_ptr<ChildProcess> capture_;
    test::TempDir dir_;
    boost::asio::io_context background_;
    ConfigManager config_{dir_ / "config", background_.get_executor()};
    ProgramPaths programs_;
    std::unique_ptr<KeyInjector> keys_;
    std::unique_ptr<WindowActivator> windows_;
    std::unique_ptr<ScriptInterpreter> interpreter_;
};

TEST_F(XTestIntegrationTest, KeysModifiersAndClicksReachTheFocusedWindow) {
    EXPECT_EQ(execute(script("tell application \"Quindle Capture\" to activate")), "Success");
    ASSERT_TRUE(capture_->waitForOutput("FocusIn", std::chrono::seconds(10)));

    Action shortcut;
    shortcut.id = "k";
    shortcut.name = "Reopen tab";
    shortcut.type = ActionType::keyboardShortcut;
    shortcut.keyCombo = "cmd+shift+t";
    EXPECT_EQ(execute(shortcut), "Success");
    EXPECT_EQ(execute(script("tell application \"System Events\"\n"
                             "    keystroke \"Hi!\u00e9\"\n"
                             "    key code 36\n"
                             "    keystroke \"w\" using {option down, super down}\n"
                             "    click at {123, 77}\n"
                             "end tell")),
              "Success");
    ASSERT_TRUE(capture_->waitForOutput("ButtonPress", std::chrono::seconds(10)));
    capture_->waitForOutput("ButtonRelease", std::chrono::seconds(5));

    const auto presses = keyPresses(capture_->output());
    ASSERT_EQ(presses.size(), 7U) << capture_->output();
    const std::vector<std::pair<std::string, std::string>> expected{
        {"0x5", "0x54 T"},                                 // cmd+shift+t: Control and Shift held
        {"0x1", "0x48 H"},                                 // capital letter typed with Shift
        {"0x0", "0x69 i"},        {"0x1", "0x21 exclam"},  // on the shifted level of "1"
        {"0x0", "0xe9 eacute"},    // not on a US keyboard: typed through a borrowed key
        {"0x0", "0xff0d Return"},  // key code 36
        {"0x48", "0x77 w"},        // option and super: Mod1 (Alt) and Mod4 (Super)
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(presses[i].state, expected[i].first) << i;
        EXPECT_EQ(presses[i].keysym, expected[i].second) << i;
    }
    EXPECT_NE(capture_->output().find("root:(123,77),\n    state 0x0, button 1"),
              std::string::npos);
    if (HasFailure() || std::getenv("QUINDLE_SHOW_CAPTURE")) {
        std::cerr << "What the capture client saw:\n" << capture_->output();
    }
}

TEST_F(XTestIntegrationTest, WithoutAMediaPlayerTheMediaKeyReachesTheWindow) {
    EXPECT_EQ(execute(script("tell application \"Quindle Capture\" to activate")), "Success");
    ASSERT_TRUE(capture_->waitForOutput("FocusIn", std::chrono::seconds(10)));
    // A session bus that does not exist: no MPRIS player can answer.
    auto players = makeSystemMediaPlayers();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quindle-bus", 1);
    ExecutionServices services{
        config_,   systemParts.processes(), systemParts.tasks(), *interpreter_, {},
        programs_, players.get(),           keys_.get()};
    Action media;
    media.id = "m";
    media.name = "Next";
    media.type = ActionType::keyboardShortcut;
    media.keyCombo = "nexttrack";
    const std::string result = runSync(executeAction(services, media));
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    EXPECT_EQ(result, "Success");
    ASSERT_TRUE(capture_->waitForOutput("XF86AudioNext", std::chrono::seconds(10)))
        << capture_->output();
}

TEST_F(XTestIntegrationTest, AnApplicationWithoutAWindowIsReportedAsNotRunning) {
    try {
        execute(script("tell application \"Nonexistent Editor\" to activate"));
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Application \"Nonexistent Editor\" is not running (no window of it was found)");
    }
}

TEST_F(XTestIntegrationTest, ALostDisplayIsAnErrorNotTheEndOfTheProgram) {
    keys_->click(5, 5);
    capture_.reset();
    display_.stop();
    EXPECT_THROW(keys_->click(5, 5), DesktopError);
    EXPECT_THROW(windows_->activate("Quindle Capture"), DesktopError);
    try {
        keys_->typeText("a", {});
        FAIL();
    } catch (const DesktopError& e) {
        EXPECT_EQ(std::string(e.what()), "Could not connect to the X display " + display_.name());
    }
}

TEST(KeyInjectionWithoutDisplayTest, FailsWithAPlainMessage) {
    const char* previous = std::getenv("DISPLAY");
    const std::optional<std::string> saved =
        previous ? std::optional<std::string>(previous) : std::nullopt;
    ::unsetenv("DISPLAY");
    auto keys = makeSystemKeyInjector();
    try {
        keys->pressKey(0x61, {});
        ADD_FAILURE();
    } catch (const DesktopError& e) {
        EXPECT_EQ(std::string(e.what()), "No X display is available (DISPLAY is not set)");
    }
    if (saved) {
        ::setenv("DISPLAY", saved->c_str(), 1);
    }
}

}  // namespace
}  // namespace quindle
