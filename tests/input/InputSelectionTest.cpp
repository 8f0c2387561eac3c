// Which backend start-up chooses for a session, and what the input layer does with it.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/input/InputManager.h"
#include "platform/input/InputSelection.h"

namespace quindle {
namespace {

struct SelectionCase {
    const char* name;
    InputEnvironment environment;
    InputBackendKind backend;
    InputState state;
};

InputEnvironment env(std::string session, bool display, bool wayland) {
    InputEnvironment e;
    e.sessionType = std::move(session);
    e.hasDisplay = display;
    e.hasWaylandDisplay = wayland;
    return e;
}
InputEnvironment with(InputEnvironment e, void (*change)(InputEnvironment&)) {
    change(e);
    return e;
}

TEST(InputSelectionTest, EachEnvironmentGetsItsBackendAndState) {
    const auto wlroots = [](InputEnvironment& e) {
        e.wlrVirtualKeyboard = true;
        e.wlrVirtualPointer = true;
    };
    const auto portal1 = [](InputEnvironment& e) { e.portalVersion = 1; };
    const auto uinputOn = [](InputEnvironment& e) {
        e.useUinput = true;
        e.uinputWritable = true;
    };
    const SelectionCase cases[] = {
        {"X11 session", env("x11", true, false), InputBackendKind::xtest, InputState::ready},
        {"DISPLAY without WAYLAND_DISPLAY", env("", true, false), InputBackendKind::xtest,
         InputState::ready},
        {"x11 session even with uinput on", with(env("x11", true, false), uinputOn),
         InputBackendKind::xtest, InputState::ready},
        {"GNOME/KDE: portal", with(env("wayland", true, true), portal1), InputBackendKind::portal,
         InputState::waitingForPermission},
        {"portal beats wlroots globals", with(with(env("wayland", true, true), portal1), wlroots),
         InputBackendKind::portal, InputState::waitingForPermission},
        {"uinput switched on comes before the portal",
         with(with(env("wayland", true, true), portal1), uinputOn), InputBackendKind::uinput,
         InputState::ready},
        {"uinput on but not writable: portal",
         with(with(env("wayland", true, true), portal1),
              [](InputEnvironment& e) { e.useUinput = true; }),
         InputBackendKind::portal, InputState::waitingForPermission},
        {"sway: wlroots", with(env("wayland", false, true), wlroots), InputBackendKind::wlroots,
         InputState::ready},
        {"only a virtual keyboard: not wlroots, Xwayland",
         with(env("wayland", true, true), [](InputEnvironment& e) { e.wlrVirtualKeyboard = true; }),
         InputBackendKind::xwayland, InputState::limited},
        {"Wayland with Xwayland and nothing else", env("wayland", true, true),
         InputBackendKind::xwayland, InputState::limited},
        {"text console with uinput", with(env("tty", false, false), uinputOn),
         InputBackendKind::uinput, InputState::ready},
        {"text console without", env("tty", false, false), InputBackendKind::none,
         InputState::unavailable},
        {"wayland session type with only DISPLAY", env("wayland", true, false),
         InputBackendKind::xwayland, InputState::limited},
    };
    for (const auto& c : cases) {
        const InputStatus status = chooseInputBackend(c.environment);
        EXPECT_EQ(status.backend, c.backend) << c.name;
        EXPECT_EQ(status.state, c.state) << c.name;
        if (c.state == InputState::limited) {
            EXPECT_EQ(status.reason, "keys reach X11 windows only") << c.name;
        }
        if (c.state == InputState::unavailable) {
            EXPECT_NE(status.reason.find("uinput"), std::string::npos) << c.name;
        }
    }
}

TEST(InputSelectionTest, RecordingUsesXRecordOnX11AndTheDevicesElsewhereOnlyWhenSwitchedOn) {
    struct Case {
        const char* name;
        InputEnvironment environment;
        bool switchedOn;
        RecorderKind recorder;
    };
    const Case cases[] = {
        {"X11 session", env("x11", true, false), false, RecorderKind::xrecord},
        {"X11 session, devices switched on", env("x11", true, false), true, RecorderKind::xrecord},
        {"DISPLAY without WAYLAND_DISPLAY", env("", true, false), false, RecorderKind::xrecord},
        // X RECORD under Xwayland would see X11 programs only: a recording that stays empty.
        {"Wayland with Xwayland", env("wayland", true, true), false, RecorderKind::none},
        {"Wayland, devices switched on", env("wayland", true, true), true, RecorderKind::evdev},
        {"text console, switched on", env("tty", false, false), true, RecorderKind::evdev},
        {"text console", env("tty", false, false), false, RecorderKind::none},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(chooseRecorder(c.environment, c.switchedOn), c.recorder) << c.name;
    }
    EXPECT_EQ(recorderName(RecorderKind::evdev), "input devices");
    EXPECT_EQ(recorderName(RecorderKind::xrecord), "X RECORD");
}

TEST(InputSelectionTest, StatusLinesNameBackendStateAndReason) {
    EXPECT_EQ(describe({InputBackendKind::wlroots, InputState::ready, {}}),
              "wlroots virtual keyboard: ready");
    EXPECT_EQ(
        describe({InputBackendKind::xwayland, InputState::limited, "keys reach X11 windows only"}),
        "XTest via Xwayland: limited (keys reach X11 windows only)");
    EXPECT_EQ(describe({InputBackendKind::portal, InputState::permissionRefused, {}}),
              "RemoteDesktop portal: permission refused");
}

/// A backend that records calls and whose open() gives a chosen answer.
class ScriptedBackend final : public InputBackend {
  public:
    explicit ScriptedBackend(InputState answer, std::atomic<int>& presses)
        : answer_(answer), presses_(presses) {}
    InputState open() override {
        if (answer_ != InputState::ready) {
            reportState(answer_, "the dialog was declined");
        }
        return answer_;
    }
    void pressKey(std::uint32_t, KeyModifiers) override { ++presses_; }
    void typeText(std::string_view, KeyModifiers) override {}
    void keyEvent(std::uint32_t, bool) override {}
    void moveTo(int, int) override {}
    void moveBy(int, int) override {}
    void button(PointerButton, bool) override {}
    void scroll(int, int) override {}

  private:
    InputState answer_;
    std::atomic<int>& presses_;
};

TEST(InputManagerTest, RefusedPermissionFailsCallsSayingWhatToDoAndAskAgainRecovers) {
    std::atomic<int> presses{0};
    std::atomic<int> opened{0};
    InputManager::Hooks hooks;
    hooks.probe = [](bool) {
        InputEnvironment e = env("wayland", false, true);
        e.portalVersion = 2;
        return e;
    };
    hooks.make = [&](InputBackendKind kind) -> std::unique_ptr<InputBackend> {
        EXPECT_EQ(kind, InputBackendKind::portal);
        // The first dialog is declined, the second allowed.
        return std::make_unique<ScriptedBackend>(
            opened++ == 0 ? InputState::permissionRefused : InputState::ready, presses);
    };
    InputManager input(hooks);
    std::vector<InputStatus> seen;
    std::mutex seenMutex;
    input.observe([&](const InputStatus& s) {
        std::lock_guard lock(seenMutex);
        seen.push_back(s);
    });
    input.start();
    input.waitUntilSettled();
    EXPECT_EQ(input.status().state, InputState::permissionRefused);
    try {
        input.pressKey('a', {});
        ADD_FAILURE() << "a key was accepted without permission";
    } catch (const DesktopError& e) {
        EXPECT_NE(std::string(e.what()).find("\"Ask again\""), std::string::npos) << e.what();
    }
    EXPECT_EQ(presses, 0);

    input.reselect();
    input.waitUntilSettled();
    EXPECT_EQ(input.status(), (InputStatus{InputBackendKind::portal, InputState::ready, {}}));
    input.pressKey('a', {});
    EXPECT_EQ(presses, 1);
    std::lock_guard lock(seenMutex);
    ASSERT_GE(seen.size(), 3U);
    EXPECT_EQ(seen.front().state, InputState::waitingForPermission);
    EXPECT_EQ(seen.back().state, InputState::ready);
}

TEST(InputManagerTest, NoBackendFailsWithTheReason) {
    InputManager::Hooks hooks;
    hooks.probe = [](bool) { return env("tty", false, false); };
    hooks.make = [](InputBackendKind) -> std::unique_ptr<InputBackend> { return nullptr; };
    InputManager input(hooks);
    input.start();
    input.waitUntilSettled();
    EXPECT_EQ(input.status().backend, InputBackendKind::none);
    try {
        input.click(1, 2);
        ADD_FAILURE() << "a click was accepted without any backend";
    } catch (const DesktopError& e) {
        EXPECT_NE(std::string(e.what()).find("Use uinput"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace quindle
