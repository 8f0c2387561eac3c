#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <thread>

#include "RunUntil.h"
#include "SystemParts.h"
#include "XvfbServer.h"
#include "execution/MacKeyCodes.h"
#include "execution/ScriptInterpreter.h"
#include "platform/AsioMainQueue.h"
#include "platform/linux/XRecordInputCapture.h"
#include "recording/AppleScriptGenerator.h"
#include "recording/RecordingService.h"

namespace quindle {
namespace {

// This program's own parts of the computer: a task pool, the HTTP client, the process
// launcher and the random source (see SystemParts.h).
test::SystemParts systemParts;

using namespace std::chrono_literals;
using Names = std::vector<std::string>;

struct ExpectedKey {
    int code;
    std::string character;
    Names modifiers;
};

// What the tests type, and how it must come out of a recording.
const std::vector<std::string> kTyping{
    "key", "a", "ctrl+c", "shift+a", "alt+F5", "Return", "ctrl+shift+4", "backslash", "Escape"};
const std::vector<ExpectedKey> kKeys{
    {0, "a", {}},           {8, "c", {"command"}}, {0, "a", {"shift"}},
    {96, "F5", {"option"}}, {36, "return", {}},    {21, "4", {"command", "shift"}},
    {42, "\\", {}},         {53, "escape", {}},
};
// A left and a right click; the middle button is not recorded.
const std::vector<std::string> kClicks{"mousemove", "100", "200",   "click", "1",     "mousemove",
                                       "300",       "400", "click", "3",     "click", "2"};

class XRecordCaptureTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(x.display().empty()) << "Xvfb did not start"; }

    /// Runs the main queue until @p done or @p limit; true when done.
    template <typename Done>
    bool runUntil(Done done, std::chrono::milliseconds limit = 10s) {
        return test::runUntil(mainQueue, done, limit);
    }

    /// Proves an absence: events still on their way (an extra or a late one) would have arrived
    /// and been appended in this time. Nothing marks the end of a stream of X events.
    void settle() {
        std::this_thread::sleep_for(200ms);
        mainQueue.poll();
    }

    /// Records the typing and clicks above, injected by xdotool through XTest.
    RecordingResult recordInjectedInput() {
        EXPECT_EQ(service.startRecording("integration"), std::nullopt);
        EXPECT_EQ(x.xdotool(kTyping), 0);
        EXPECT_EQ(x.xdotool(kClicks), 0);
        EXPECT_TRUE(runUntil([&] { return service.recordedEvents().size() >= kKeys.size() + 2; }))
            << service.recordedEvents().size() << " events";
        settle();
        return service.stopRecording("integration");
    }

    test::XvfbServer x;
    AsioMainQueue mainQueue;
    XRecordInputCapture capture{mainQueue, macKeyCodeForKeysym, x.display()};
    RecordingService service{mainQueue, capture};
};

TEST_F(XRecordCaptureTest, RecordsInjectedKeysAndClicksAsTheScriptExpectsThem) {
    ASSERT_TRUE(capture.isTrusted());
    const RecordingResult result = recordInjectedInput();
    ASSERT_TRUE(result.success);
    ASSERT_EQ(result.events.size(), kKeys.size() + 2);
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
        SCOPED_TRACE(kKeys[i].character);
        const RecordedEvent& e = result.events[i];
        EXPECT_EQ(e.type, EventType::keyDown);
        EXPECT_EQ(e.keyCode, kKeys[i].code);
        EXPECT_EQ(e.character, kKeys[i].character);
        EXPECT_EQ(e.modifiers, kKeys[i].modifiers);
        EXPECT_GE(e.delay, 0.0);
    }
    const RecordedEvent& left = result.events[kKeys.size()];
    EXPECT_EQ(left.type, EventType::leftClick);
    EXPECT_EQ(left.x, 100.0);
    EXPECT_EQ(left.y, 200.0);
    EXPECT_TRUE(left.modifiers.empty());
    const RecordedEvent& right = result.events[kKeys.size() + 1];
    EXPECT_EQ(right.type, EventType::rightClick);
    EXPECT_EQ(right.x, 300.0);
    EXPECT_EQ(right.y, 400.0);
    EXPECT_GT(result.duration, 0.0);

    const std::string script = generateAppleScript(result.events, "Notes");
    for (const char* line : {
             "tell application \"Notes\" to activate\n",
             "    keystroke \"a\"\n",
             "    keystroke \"c\" using {command down}\n",
             "    keystroke \"a\" using {shift down}\n",
             "    key code 96 using {option down}\n",
             "    key code 36\n",
             "    keystroke \"4\" using {command down, shift down}\n",
             "    keystroke \"\\\\\"\n",
             "    key code 53\n",
             "    click at {100, 200}\n",
             "    -- Right click at {300, 400}\n",
         }) {
        EXPECT_NE(script.find(line), std::string::npos) << line << "\nin\n" << script;
    }

    // Nothing is captured after the stop.
    ASSERT_EQ(x.xdotool({"key", "b"}), 0);
    settle();
    EXPECT_EQ(service.recordedEvents().size(), kKeys.size() + 2);
}

TEST_F(XRecordCaptureTest, ModifiersHeldBeforeTheStartCountAndSuperIsLeftOut) {
    ASSERT_EQ(x.xdotool({"keydown", "ctrl"}), 0);
    ASSERT_EQ(service.startRecording("c"), std::nullopt);
    ASSERT_EQ(x.xdotool({"key", "super+z", "keyup", "ctrl", "key", "z"}), 0);
    ASSERT_TRUE(runUntil([&] { return service.recordedEvents().size() == 2; }));
    settle();
    const RecordingResult result = service.stopRecording(std::nullopt);
    ASSERT_EQ(result.events.size(), 2U);
    EXPECT_EQ(result.events[0].character, "z");
    EXPECT_EQ(result.events[0].modifiers, Names{"command"});
    EXPECT_EQ(result.events[1].character, "z");
    EXPECT_TRUE(result.events[1].modifiers.empty());
}

TEST_F(XRecordCaptureTest, TheGeneratedScriptReplaysTheSameKeysAndClicks) {
    const RecordingResult original = recordInjectedInput();
    ASSERT_TRUE(original.success);
    const std::string script = generateAppleScript(original.events, std::nullopt);

    // Replay through the desktop's script interpreter and XTest, while recording again.
    ASSERT_EQ(::setenv("DISPLAY", x.display().c_str(), 1), 0);
    const auto keys = makeSystemKeyInjector();
    const auto windows = makeSystemWindowActivator();
    const ProgramPaths programs;
    ScriptInterpreter interpreter(*keys, *windows, systemParts.processes(), programs,
                                  systemParts.tasks());
    ASSERT_EQ(service.startRecording("replay"), std::nullopt);
    std::exception_ptr failure;
    boost::asio::io_context context;
    boost::asio::co_spawn(context, interpreter.run(script),
                          [&](std::exception_ptr e, std::optional<std::string>) { failure = e; });
    context.run();
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            FAIL() << e.what() << "\n" << script;
        }
    }
    settle();
    const RecordingResult replay = service.stopRecording("replay");
    ASSERT_TRUE(replay.success);

    // The right click is only a comment in the script, so it is not replayed.
    std::vector<RecordedEvent> expected;
    for (RecordedEvent e : original.events) {
        if (e.type != EventType::rightClick) {
            e.delay = 0;
            expected.push_back(e);
        }
    }
    std::vector<RecordedEvent> replayed = replay.events;
    for (auto& e : replayed) {
        e.delay = 0;
    }
    EXPECT_EQ(replayed, expected) << script;
}

/// Starts and stops one capture many times on one server. A bare Xvfb resets whenever its last
/// client leaves, which is what it does between two recordings when nothing else is connected.
class XRecordCaptureRestartTest : public ::testing::TestWithParam<bool> {};

// Each start sees a key typed right after it: a start that reports success must already stream.
TEST_P(XRecordCaptureRestartTest, EveryStartInALongRunOfStartsAndStopsRecords) {
    test::XvfbServer x({}, GetParam());
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    AsioMainQueue mainQueue;
    XRecordInputCapture capture(mainQueue, macKeyCodeForKeysym, x.display());
    constexpr int kRounds = 20;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(capture.isTrusted());
        std::vector<InputEvent> seen;
        std::unique_ptr<InputTap> tap =
            capture.start([&seen](const InputEvent& event) { seen.push_back(event); });
        ASSERT_NE(tap, nullptr);
        ASSERT_EQ(x.xdotool({"key", "a"}), 0);
        ASSERT_TRUE(test::runUntil(
            mainQueue, [&] { return !seen.empty(); }, 5s))
            << "the key typed after the start was not seen";
        EXPECT_EQ(seen.front().kind, InputEvent::Kind::keyDown);
        EXPECT_EQ(seen.front().keyCode, 0);  // the Mac code of "a"
        tap.reset();
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, XRecordCaptureRestartTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& server) {
                             return server.param ? "ResettingWhenIdle" : "KeptUp";
                         });

TEST(XRecordCaptureLifecycleTest, LosingTheXServerEndsOnlyTheCapture) {
    auto x = std::make_unique<test::XvfbServer>();
    ASSERT_FALSE(x->display().empty()) << "Xvfb did not start";
    AsioMainQueue mainQueue;
    XRecordInputCapture capture(mainQueue, macKeyCodeForKeysym, x->display());
    RecordingService service(mainQueue, capture);
    ASSERT_EQ(service.startRecording("c"), std::nullopt);

    x.reset();  // Xlib would end the process here by default
    // Proves an absence: the capture thread sees the connection drop in this time, and the
    // process lives on (the capture only stops delivering; it reports nothing to wait for).
    std::this_thread::sleep_for(300ms);
    mainQueue.poll();
    // Still here, and the stop works. (The display number may already serve a new server of
    // a test running beside this one, so nothing is asserted about it.)
    EXPECT_TRUE(service.stopRecording("c").success);
    EXPECT_FALSE(service.isRecording());
}

TEST(XRecordCaptureLifecycleTest, WithoutTheRecordExtensionRecordingIsRefused) {
    test::XvfbServer x({"-extension", "RECORD"});
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    AsioMainQueue mainQueue;
    XRecordInputCapture capture(mainQueue, macKeyCodeForKeysym, x.display());
    RecordingService service(mainQueue, capture);
    EXPECT_FALSE(capture.isTrusted());
    EXPECT_EQ(service.startRecording("c"), RecordingError::accessibilityPermissionDenied);
    EXPECT_EQ(capture.start([](const InputEvent&) {}), nullptr);

    XRecordInputCapture nowhere(mainQueue, macKeyCodeForKeysym, ":4093");
    EXPECT_FALSE(nowhere.isTrusted());
}

}  // namespace
}  // namespace quindle
