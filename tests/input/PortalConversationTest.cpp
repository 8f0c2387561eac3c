// The RemoteDesktop portal backend against a fake portal on a private session bus: the calls
// in order, persistence and the restore token, the keys sent, a session the desktop closes,
// and the refusal path.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "ChildProcess.h"
#include "Eventually.h"
#include "TempDir.h"
#include "platform/input/InputManager.h"
#include "platform/linux/PortalInputBackend.h"

namespace quindle {
namespace {

using test::ChildProcess;

/// A session bus of its own (dbus-daemon), and the fake portal on it.
class PrivateBus {
  public:
    PrivateBus()
        : daemon_("/usr/bin/dbus-daemon", {"--session", "--nofork", "--print-address=1"}, {}) {
        if (!daemon_.waitForOutput("\n", std::chrono::seconds(10))) {
            return;
        }
        address_ = daemon_.output().substr(0, daemon_.output().find('\n'));
        const char* previous = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        saved_ = previous ? std::optional<std::string>(previous) : std::nullopt;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    }
    ~PrivateBus() {
        if (saved_) {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_->c_str(), 1);
        } else {
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        }
    }
    const std::string& address() const { return address_; }

    /// Starts the fake portal with @p args; nullptr when it did not come up.
    std::unique_ptr<ChildProcess> portal(std::vector<std::string> args) {
        args.insert(args.begin(), QUINDLE_FAKE_PORTAL);
        auto fake = std::make_unique<ChildProcess>(
            "/usr/bin/python3", args,
            std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS=" + address_});
        if (!fake->waitForOutput("READY", std::chrono::seconds(20))) {
            ADD_FAILURE() << "the fake portal did not start: " << fake->output();
            return nullptr;
        }
        return fake;
    }

    /// Calls the fake's CloseSession and waits for the answer.
    void closeSession() {
        ChildProcess send(
            "/usr/bin/dbus-send",
            {"--session", "--print-reply", "--dest=org.freedesktop.portal.Desktop",
             "/org/freedesktop/portal/desktop", "org.quindle.FakePortal.CloseSession"},
            {"DBUS_SESSION_BUS_ADDRESS=" + address_});
        EXPECT_EQ(send.wait(), 0) << send.output();
    }

  private:
    ChildProcess daemon_;
    std::string address_;
    std::optional<std::string> saved_;
};

/// The fake's "CALL <method> <json>" lines as "<method> <json>", from character @p from on.
std::vector<std::string> calls(const ChildProcess& fake, std::size_t from = 0) {
    std::vector<std::string> out;
    std::istringstream in(fake.output().substr(from));
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("CALL ")) {
            out.push_back(line.substr(5));
        }
    }
    return out;
}
std::vector<std::string> methods(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const auto& line : lines) {
        out.push_back(line.substr(0, line.find(' ')));
    }
    return out;
}
/// Waits until the fake has logged @p count calls since @p from (it logs before answering,
/// but the D-Bus reply can reach us before its line reaches the pipe).
std::vector<std::string> awaitCalls(ChildProcess& fake, std::size_t from, std::size_t count) {
    test::eventually([&] {
        fake.readAvailable();
        return calls(fake, from).size() >= count;
    });
    return calls(fake, from);
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

using Lines = std::vector<std::string>;

class PortalConversationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(bus_.address().empty()) << "dbus-daemon did not start";
        // The key codes below are those of the US layout, whatever this machine's is.
        const char* layout = std::getenv("XKB_DEFAULT_LAYOUT");
        savedLayout_ = layout ? std::optional<std::string>(layout) : std::nullopt;
        ::setenv("XKB_DEFAULT_LAYOUT", "us", 1);
    }
    void TearDown() override {
        if (savedLayout_) {
            ::setenv("XKB_DEFAULT_LAYOUT", savedLayout_->c_str(), 1);
        } else {
            ::unsetenv("XKB_DEFAULT_LAYOUT");
        }
    }

    std::optional<std::string> savedLayout_;

    test::TempDir dir_;
    PrivateBus bus_;
    std::filesystem::path token_ = dir_ / "portal-restore-token";
};

TEST_F(PortalConversationTest, PersistentSessionKeysReopeningAndTheRestoreToken) {
    auto fake = bus_.portal({"--version", "2"});
    ASSERT_TRUE(fake);
    EXPECT_EQ(probeRemoteDesktopPortal(), 2U);
    EXPECT_TRUE(calls(*fake).empty()) << "probing made calls";

    std::vector<InputState> states;
    auto portal = makePortalInputBackend(token_);
    portal->setStateListener([&](InputState s, const std::string&) { states.push_back(s); });
    ASSERT_EQ(portal->open(), InputState::ready);
    Lines log = awaitCalls(*fake, 0, 3);
    ASSERT_EQ(methods(log), (Lines{"CreateSession", "SelectDevices", "Start"}));
    EXPECT_NE(log[1].find("\"persist_mode\": 2"), std::string::npos) << log[1];
    EXPECT_NE(log[1].find("\"types\": 3"), std::string::npos) << log[1];
    EXPECT_EQ(log[1].find("restore_token"), std::string::npos) << "no token was saved yet";
    EXPECT_EQ(readFile(token_), "token-1");
    EXPECT_EQ(std::filesystem::status(token_).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // A combination goes as evdev key codes, modifiers around the key.
    std::size_t mark = fake->output().size();
    portal->pressKey('t', {.shift = true, .control = true});
    EXPECT_EQ(awaitCalls(*fake, mark, 6),
              (Lines{"NotifyKeyboardKeycode [29, 1]", "NotifyKeyboardKeycode [42, 1]",
                     "NotifyKeyboardKeycode [20, 1]", "NotifyKeyboardKeycode [20, 0]",
                     "NotifyKeyboardKeycode [42, 0]", "NotifyKeyboardKeycode [29, 0]"}));

    // Text: the layout's characters as key codes, the others as keysyms.
    mark = fake->output().size();
    portal->typeText("Hé", {});
    EXPECT_EQ(awaitCalls(*fake, mark, 6),
              (Lines{"NotifyKeyboardKeycode [42, 1]", "NotifyKeyboardKeycode [35, 1]",
                     "NotifyKeyboardKeycode [35, 0]", "NotifyKeyboardKeycode [42, 0]",
                     "NotifyKeyboardKeysym [233, 1]", "NotifyKeyboardKeysym [233, 0]"}));

    mark = fake->output().size();
    portal->scroll(2, 0);
    portal->moveBy(4, -4);
    portal->button(PointerButton::left, true);
    EXPECT_EQ(awaitCalls(*fake, mark, 3),
              (Lines{"NotifyPointerAxisDiscrete [0, 2]", "NotifyPointerMotion [4.0, -4.0]",
                     "NotifyPointerButton [272, 1]"}));
    try {
        portal->click(10, 10);
        ADD_FAILURE() << "an absolute click went through without a stream";
    } catch (const DesktopError& e) {
        EXPECT_NE(std::string(e.what()).find("screen-cast"), std::string::npos) << e.what();
    }

    // The desktop closes the session: the next key opens a new one with the saved token.
    mark = fake->output().size();
    bus_.closeSession();
    portal->pressKey('a', {});
    log = awaitCalls(*fake, mark, 6);
    ASSERT_EQ(methods(log), (Lines{"CloseSession", "CreateSession", "SelectDevices", "Start",
                                   "NotifyKeyboardKeycode", "NotifyKeyboardKeycode"}));
    EXPECT_NE(log[2].find("\"restore_token\": \"token-1\""), std::string::npos) << log[2];
    EXPECT_EQ(readFile(token_), "token-2");
    EXPECT_EQ(states,
              (std::vector<InputState>{InputState::waitingForPermission, InputState::ready}));

    // The next start of the program brings the latest token along.
    portal.reset();
    mark = fake->output().size();
    auto again = makePortalInputBackend(token_);
    ASSERT_EQ(again->open(), InputState::ready);
    log = awaitCalls(*fake, mark, 3);
    ASSERT_EQ(methods(log), (Lines{"CreateSession", "SelectDevices", "Start"}));
    EXPECT_NE(log[1].find("\"restore_token\": \"token-2\""), std::string::npos) << log[1];
}

TEST_F(PortalConversationTest, RefusalLeavesAClearErrorAndStateAndVersionOneAsksEachTime) {
    auto fake = bus_.portal({"--version", "1", "--refuse"});
    ASSERT_TRUE(fake);
    std::ofstream(token_) << "stale";  // a version 1 portal is never sent a token
    InputManager::Hooks hooks;
    hooks.probe = [](bool) {
        InputEnvironment e;
        e.sessionType = "wayland";
        e.hasWaylandDisplay = true;
        e.portalVersion = probeRemoteDesktopPortal();
        return e;
    };
    hooks.make = [this](InputBackendKind kind) -> std::unique_ptr<InputBackend> {
        return kind == InputBackendKind::portal ? makePortalInputBackend(token_) : nullptr;
    };
    InputManager input(hooks);
    input.start();
    EXPECT_EQ(input.status().state, InputState::waitingForPermission);
    input.waitUntilSettled();
    EXPECT_EQ(input.status(), (InputStatus{InputBackendKind::portal, InputState::permissionRefused,
                                           "the desktop's remote control dialog was declined"}));
    const Lines log = awaitCalls(*fake, 0, 3);
    ASSERT_EQ(methods(log), (Lines{"CreateSession", "SelectDevices", "Start"}));
    EXPECT_EQ(log[1].find("persist_mode"), std::string::npos) << log[1];
    EXPECT_EQ(log[1].find("restore_token"), std::string::npos) << log[1];
    try {
        input.pressKey('a', {});
        ADD_FAILURE() << "a key was sent after the refusal";
    } catch (const DesktopError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Permission to send keys and clicks was refused: choose \"Ask again\" in the "
                  "Quindle menu (or the General settings) and allow remote control");
    }
    EXPECT_EQ(methods(calls(*fake)).size(), 3U) << "nothing was sent after the refusal";
}

}  // namespace
}  // namespace quindle
