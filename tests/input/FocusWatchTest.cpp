// The focus watches against real desktops: Xvfb with openbox (_NET_ACTIVE_WINDOW and
// WM_CLASS), and headless sway (the foreign toplevel protocol). Each desktop starts once for
// the program.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "Eventually.h"
#include "RunUntil.h"
#include "SharedSway.h"
#include "platform/AsioMainQueue.h"
#include "platform/FocusWatch.h"
#include "recording/XvfbServer.h"

namespace quindle {
namespace {

using test::ChildProcess;
using test::runUntil;
using namespace std::chrono_literals;

constexpr FocusWatchOptions kQuickRetry{std::chrono::milliseconds(50),
                                        std::chrono::milliseconds(100)};

/// Every status a watch published, in order.
struct Recorder {
    std::vector<FocusStatus> seen;
    FocusWatch::Listener listener() {
        return [this](const FocusStatus& status) { seen.push_back(status); };
    }
    [[nodiscard]] bool lastIs(const std::string& appId) const {
        return !seen.empty() && seen.back().error.empty() && seen.back().appId == appId;
    }
    [[nodiscard]] std::string last() const {
        if (seen.empty()) {
            return "(nothing)";
        }
        return seen.back().error.empty() ? "app '" + seen.back().appId + "'"
                                         : "error: " + seen.back().error;
    }
};

// --- X11 ---

/// Xvfb with openbox, and an XCB connection of the test's own that makes windows.
class X11Desktop {
  public:
    X11Desktop() {
        if (xvfb_.display().empty()) {
            return;
        }
        wm_ = std::make_unique<ChildProcess>("/usr/bin/openbox", std::vector<std::string>{},
                                             std::vector<std::string>{"DISPLAY=" + display()});
        connection_ = xcb_connect(display().c_str(), nullptr);
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        active_ = atom("_NET_ACTIVE_WINDOW");
        // openbox is ready once it names itself on the root window.
        const xcb_atom_t check = atom("_NET_SUPPORTING_WM_CHECK");
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            auto* reply = xcb_get_property_reply(
                connection_, xcb_get_property(connection_, 0, root_, check, XCB_ATOM_WINDOW, 0, 1),
                nullptr);
            const bool ready = reply != nullptr && xcb_get_property_value_length(reply) > 0;
            std::free(reply);
            if (ready) {
                ready_ = true;
                return;
            }
            wm_->waitForOutput("\x01", 50ms);
        }
    }
    ~X11Desktop() {
        if (connection_ != nullptr) {
            xcb_disconnect(connection_);
        }
        if (wm_) {
            wm_->signal(SIGTERM);
            wm_->wait();
        }
    }

    [[nodiscard]] bool ready() const { return ready_; }
    const std::string& display() const { return xvfb_.display(); }

    /// Maps a window whose WM_CLASS is @p instance and @p klass.
    xcb_window_t openWindow(const std::string& instance, const std::string& klass) {
        const xcb_window_t window = xcb_generate_id(connection_);
        auto* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, root_, 0, 0, 200, 200, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        const std::string wmClass = instance + '\0' + klass + '\0';
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS,
                            XCB_ATOM_STRING, 8, static_cast<std::uint32_t>(wmClass.size()),
                            wmClass.data());
        xcb_map_window(connection_, window);
        xcb_flush(connection_);
        return window;
    }

    /// Asks the window manager to activate @p window, as a taskbar does, until it has: a
    /// request that comes before the window manager has taken the new window is ignored.
    void activate(xcb_window_t window) {
        test::eventually(
            [&] {
                requestActivation(window);
                return activeWindow() == window;
            },
            5s, 100ms);
    }

    void requestActivation(xcb_window_t window) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = active_;
        event.data.data32[0] = 2;  // from a pager: obeyed without focus-stealing rules
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(connection_, 0, root_,
                       XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char*>(&event));
        xcb_flush(connection_);
    }

    void close(xcb_window_t window) {
        xcb_destroy_window(connection_, window);
        xcb_flush(connection_);
    }

  private:
    xcb_window_t activeWindow() {
        auto* reply = xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, root_, active_, XCB_ATOM_WINDOW, 0, 1),
            nullptr);
        xcb_window_t value = XCB_WINDOW_NONE;
        if (reply != nullptr && xcb_get_property_value_length(reply) >= 4) {
            std::memcpy(&value, xcb_get_property_value(reply), sizeof value);
        }
        std::free(reply);
        return value;
    }

    xcb_atom_t atom(const std::string& name) {
        auto* reply = xcb_intern_atom_reply(
            connection_,
            xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.c_str()),
            nullptr);
        const xcb_atom_t value = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return value;
    }

    test::XvfbServer xvfb_;
    std::unique_ptr<ChildProcess> wm_;
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = XCB_WINDOW_NONE;
    xcb_atom_t active_ = XCB_ATOM_NONE;
    bool ready_ = false;
};

class X11FocusWatchTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { desktop_ = new X11Desktop(); }
    static void TearDownTestSuite() {
        delete desktop_;
        desktop_ = nullptr;
    }
    void SetUp() override {
        if (!desktop_->ready()) {
            GTEST_SKIP() << "Xvfb with openbox did not start";
        }
    }

    static X11Desktop* desktop_;
    AsioMainQueue queue_;
};
X11Desktop* X11FocusWatchTest::desktop_ = nullptr;

TEST_F(X11FocusWatchTest, ReportsTheClassOfEachWindowTheWindowManagerActivates) {
    auto watch = makeX11FocusWatch(queue_, desktop_->display(), kQuickRetry);
    Recorder recorder;
    auto subscription = watch->subscribe(recorder.listener());
    ASSERT_TRUE(runUntil(queue_, [&] { return recorder.lastIs(""); })) << recorder.last();

    const auto alpha = desktop_->openWindow("alpha", "QuindleAlpha");
    desktop_->activate(alpha);
    ASSERT_TRUE(runUntil(queue_, [&] { return recorder.lastIs("QuindleAlpha"); }))
        << recorder.last();
    // A window without a class is named by its instance.
    const auto beta = desktop_->openWindow("quindle-beta", "");
    desktop_->activate(beta);
    ASSERT_TRUE(runUntil(queue_, [&] { return recorder.lastIs("quindle-beta"); }))
        << recorder.last();

    desktop_->activate(alpha);
    ASSERT_TRUE(runUntil(queue_, [&] { return recorder.lastIs("QuindleAlpha"); }))
        << recorder.last();

    // A second subscriber is told the current application at once.
    Recorder late;
    auto lateSubscription = watch->subscribe(late.listener());
    EXPECT_TRUE(late.lastIs("QuindleAlpha")) << late.last();

    desktop_->close(alpha);
    desktop_->close(beta);
    EXPECT_TRUE(runUntil(queue_, [&] { return recorder.lastIs(""); })) << recorder.last();
    for (const auto& status : recorder.seen) {
        EXPECT_EQ(status.error, "");
    }
}

TEST_F(X11FocusWatchTest, ADisplayThatCannotBeReachedIsReportedAsASentence) {
    auto watch = makeX11FocusWatch(queue_, ":987", kQuickRetry);
    Recorder recorder;
    auto subscription = watch->subscribe(recorder.listener());
    ASSERT_TRUE(runUntil(queue_, [&] { return !recorder.seen.empty(); }));
    EXPECT_EQ(recorder.seen.back().error, "The X display :987 cannot be reached");
    EXPECT_EQ(recorder.seen.back().appId, "");
}

// --- wlroots ---

class WlrootsFocusWatchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sway_ = &test::sharedSway();
        if (sway_->socket().empty()) {
            GTEST_SKIP() << "headless sway did not start: " << sway_->log();
        }
    }

    std::unique_ptr<ChildProcess> openWindow(const std::string& appId) const {
        return test::openSwayWindow(*sway_, appId);
    }
    static void close(std::unique_ptr<ChildProcess>& window) { test::closeWindow(window); }

    test::HeadlessSway* sway_ = nullptr;
    AsioMainQueue queue_;
};

TEST_F(WlrootsFocusWatchTest, ReportsTheAppIdOfTheActivatedWindowAndFallsBackWhenItCloses) {
    auto watch = makeWlrootsFocusWatch(queue_, sway_->socket(), kQuickRetry);
    Recorder recorder;
    auto subscription = watch->subscribe(recorder.listener());
    ASSERT_TRUE(runUntil(queue_, [&] { return recorder.lastIs(""); })) << recorder.last();

    auto alpha = openWindow("org.quindle.Alpha");
    ASSERT_TRUE(runUntil(queue_, [&] { return recorder.lastIs("org.quindle.Alpha"); }))
        << recorder.last();
    auto beta = openWindow("quindle-beta");
    ASSERT_TRUE(runUntil(queue_, [&] { return recorder.lastIs("quindle-beta"); }))
        << recorder.last();

    close(beta);
    ASSERT_TRUE(runUntil(queue_, [&] { return recorder.lastIs("org.quindle.Alpha"); }))
        << recorder.last();
    close(alpha);
    EXPECT_TRUE(runUntil(queue_, [&] { return recorder.lastIs(""); })) << recorder.last();
    for (const auto& status : recorder.seen) {
        EXPECT_EQ(status.error, "");
    }
}

TEST_F(WlrootsFocusWatchTest, AWatchStoppedAndSubscribedAgainConnectsAfresh) {
    auto watch = makeWlrootsFocusWatch(queue_, sway_->socket(), kQuickRetry);
    auto window = openWindow("org.quindle.Again");
    {
        Recorder first;
        auto subscription = watch->subscribe(first.listener());
        ASSERT_TRUE(runUntil(queue_, [&] { return first.lastIs("org.quindle.Again"); }))
            << first.last();
    }
    // The last subscriber left: the thread stopped; a new one connects and reads the windows.
    Recorder second;
    auto subscription = watch->subscribe(second.listener());
    EXPECT_TRUE(second.seen.empty());
    EXPECT_TRUE(runUntil(queue_, [&] { return second.lastIs("org.quindle.Again"); }))
        << second.last();
    close(window);
}

TEST_F(WlrootsFocusWatchTest, ACompositorThatCannotBeReachedIsReportedAsASentence) {
    auto watch = makeWlrootsFocusWatch(queue_, "/nonexistent/wayland-9", kQuickRetry);
    Recorder recorder;
    auto subscription = watch->subscribe(recorder.listener());
    ASSERT_TRUE(runUntil(queue_, [&] { return !recorder.seen.empty(); }));
    EXPECT_EQ(recorder.seen.back().error, "The Wayland compositor cannot be reached");
}

}  // namespace
}  // namespace quindle
