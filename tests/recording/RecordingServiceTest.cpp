#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <future>
#include <thread>

#include "CapturedLog.h"
#include "platform/AsioMainQueue.h"
#include "platform/FakeInputCapture.h"
#include "recording/RecordingService.h"

namespace quindle {
namespace {

using namespace std::chrono_literals;
using Clock = RecordingService::Clock;
using Names = std::vector<std::string>;

InputEvent keyDown(int code, std::uint64_t flags = 0) {
    InputEvent e;
    e.kind = InputEvent::Kind::keyDown;
    e.keyCode = code;
    e.flags = flags;
    return e;
}

InputEvent mouseDown(InputEvent::Kind kind, double x, double y) {
    InputEvent e;
    e.kind = kind;
    e.x = x;
    e.y = y;
    e.flags = InputEvent::kCommandFlag;  // held keys never reach a click
    return e;
}

InputEvent unplaced(InputEvent::Kind kind) {
    InputEvent e;
    e.kind = kind;
    e.positionKnown = false;
    return e;
}

RecordedEvent recordedKey(int code, std::string character, Names modifiers, double delay) {
    RecordedEvent e;
    e.type = EventType::keyDown;
    e.keyCode = code;
    e.character = std::move(character);
    e.modifiers = std::move(modifiers);
    e.delay = delay;
    return e;
}

RecordedEvent recordedClick(EventType type, double x, double y, double delay) {
    RecordedEvent e;
    e.type = type;
    e.x = x;
    e.y = y;
    e.delay = delay;
    return e;
}

boost::json::object status(bool recording, const char* owner, std::int64_t count, double duration) {
    return {{"isRecording", recording},
            {"clientId", owner},
            {"eventCount", count},
            {"duration", duration}};
}

class RecordingServiceTest : public ::testing::Test {
  protected:
    /// @p event as seen @p seconds after t0.
    InputEvent at(double seconds, InputEvent event) const {
        event.time = t0 + std::chrono::duration_cast<Clock::duration>(
                              std::chrono::duration<double>(seconds));
        return event;
    }
    void advanceTo(double seconds) {
        now = t0 +
              std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    }
    void drain() { mainQueue.poll(); }

    const Clock::time_point t0 = Clock::time_point{} + 1h;
    Clock::time_point now = t0;
    AsioMainQueue mainQueue;
    FakeInputCapture capture{mainQueue};
    RecordingService service{mainQueue, capture, [this] { return now; }};
};

TEST_F(RecordingServiceTest, RecordsKeysAndClicksWithTheTimeSinceThePreviousEvent) {
    capture.setScript({
        at(0.5, keyDown(0, InputEvent::kShiftFlag)),
        at(0.75, keyDown(21, InputEvent::kShiftFlag | InputEvent::kCommandFlag | 0x10000)),
        at(1.0, InputEvent{}),  // not recorded, but restarts the interval
        at(1.5, mouseDown(InputEvent::Kind::leftMouseDown, 512.6, 300.2)),
        at(1.5, mouseDown(InputEvent::Kind::rightMouseDown, -4, 20)),
        at(2.0, keyDown(105, InputEvent::kOptionFlag | InputEvent::kControlFlag)),
        at(2.5, unplaced(InputEvent::Kind::leftMouseDown)),
    });
    ASSERT_EQ(service.startRecording("phone-1"), std::nullopt);
    drain();
    advanceTo(3.25);
    const RecordingResult result = service.stopRecording("phone-1");

    const std::vector<RecordedEvent> expected{
        recordedKey(0, "a", {"shift"}, 0.5),
        recordedKey(21, "4", {"command", "shift"}, 0.25),
        recordedClick(EventType::leftClick, 512.6, 300.2, 0.5),
        recordedClick(EventType::rightClick, -4, 20, 0.0),
        recordedKey(105, "", {"option", "control"}, 0.5),
        {EventType::leftClick, std::nullopt, std::nullopt, {}, 0.5, std::nullopt, std::nullopt},
    };
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.error, std::nullopt);
    EXPECT_EQ(result.events, expected);
    EXPECT_DOUBLE_EQ(result.duration, 3.25);
    EXPECT_FALSE(capture.running());
    // The last recording stays visible until the next start.
    EXPECT_EQ(service.recordedEvents(), expected);
}

TEST_F(RecordingServiceTest, OnlyTheOwnerOrAnAnonymousCallerMayStop) {
    struct Case {
        std::optional<std::string> caller;
        bool stops;
    };
    const std::vector<Case> cases{{"owner", true}, {std::nullopt, true}, {"intruder", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caller.value_or("(none)"));
        ASSERT_EQ(service.startRecording("owner"), std::nullopt);
        const RecordingResult result = service.stopRecording(c.caller);
        EXPECT_EQ(result.success, c.stops);
        if (!c.stops) {
            EXPECT_EQ(result.error, "Recording was started by a different client");
            EXPECT_EQ(result.duration, 0.0);
            EXPECT_TRUE(service.isRecording());
            EXPECT_TRUE(capture.running());
            EXPECT_EQ(service.recordingClientId(), "owner");
            EXPECT_TRUE(service.stopRecording("owner").success);
        }
        EXPECT_FALSE(service.isRecording());
    }
    for (const auto& caller : {std::optional<std::string>("owner"), std::optional<std::string>()}) {
        const RecordingResult idle = service.stopRecording(caller);
        EXPECT_FALSE(idle.success);
        EXPECT_EQ(idle.error, "No recording in progress");
        EXPECT_TRUE(idle.events.empty());
    }
}

TEST_F(RecordingServiceTest, ASecondStartFailsWhoeverAsks) {
    ASSERT_EQ(service.startRecording("owner"), std::nullopt);
    EXPECT_EQ(service.startRecording("owner"), RecordingError::alreadyRecording);
    EXPECT_EQ(service.startRecording("other"), RecordingError::alreadyRecording);
    EXPECT_EQ(description(RecordingError::alreadyRecording), "Recording is already in progress");
    EXPECT_EQ(capture.startCount(), 1);
    EXPECT_EQ(service.recordingClientId(), "owner");
}

TEST_F(RecordingServiceTest, StartFailuresLeaveTheServiceIdleWithoutOwner) {
    capture.setTrusted(false);
    EXPECT_EQ(service.startRecording("c"), RecordingError::accessibilityPermissionDenied);
    EXPECT_EQ(capture.startCount(), 0);
    EXPECT_EQ(description(RecordingError::accessibilityPermissionDenied),
              "Accessibility permission required. Go to System Settings > Privacy & Security > "
              "Accessibility and enable Quindle.");

    capture.setTrusted(true);
    capture.setStartSucceeds(false);
    EXPECT_EQ(service.startRecording("c"), RecordingError::failedToCreateEventTap);
    EXPECT_EQ(description(RecordingError::failedToCreateEventTap),
              "Failed to start recording. Please check Accessibility permissions.");
    EXPECT_FALSE(service.isRecording());
    EXPECT_EQ(service.recordingClientId(), std::nullopt);
    EXPECT_EQ(service.getStatus(), status(false, "", 0, 0.0));

    capture.setStartSucceeds(true);
    EXPECT_EQ(service.startRecording("c"), std::nullopt);
}

TEST_F(RecordingServiceTest, ARecorderThatCannotSeeInputRefusesSayingWhatToSwitchOn) {
    struct Case {
        CaptureAccess access;
        RecordingError error;
        std::string text;
        std::string log;
    };
    const std::vector<Case> cases{
        {CaptureAccess::notSwitchedOn, RecordingError::inputDevicesNotSwitchedOn,
         "Recording cannot see your keyboard and mouse in this session (only an X11 session lets "
         "programs watch input). Switch on \"Record from input devices\" in Quindle's Settings > "
         "General (\"recordFromInputDevices\": true in settings.json), and make sure your user is "
         "in the input group.",
         "RecordingService: No recorder can see input here: recording from input devices is "
         "switched off\n"},
        {CaptureAccess::permissionMissing, RecordingError::inputDevicesNotReadable,
         "Recording may not read your keyboard and mouse under /dev/input. Add your user to the "
         "input group (sudo usermod -aG input $USER), then log out and in again.",
         "RecordingService: No recorder can see input here: the input devices may not be read\n"},
        {CaptureAccess::noDevices, RecordingError::noInputDevices,
         "Recording found no keyboard or mouse under /dev/input.",
         "RecordingService: No recorder can see input here: no keyboard or mouse found\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        capture.setAccess(c.access);
        test::captureLog();
        EXPECT_EQ(service.startRecording("c"), c.error);
        EXPECT_EQ(test::capturedLog(), c.log);
        EXPECT_EQ(description(c.error), c.text);
        EXPECT_EQ(capture.startCount(), 0);
        EXPECT_FALSE(service.isRecording());
    }
    capture.setAccess(CaptureAccess::ready);
    EXPECT_EQ(service.startRecording("c"), std::nullopt);
}

TEST_F(RecordingServiceTest, StatusFollowsStartStopAndForcedStop) {
    EXPECT_EQ(service.getStatus(), status(false, "", 0, 0.0));

    capture.setScript({at(0.2, keyDown(0)), at(0.4, keyDown(1))});
    ASSERT_EQ(service.startRecording("c1"), std::nullopt);
    drain();
    advanceTo(1.5);
    EXPECT_EQ(service.getStatus(), status(true, "c1", 2, 1.5));

    ASSERT_TRUE(service.stopRecording(std::nullopt).success);
    EXPECT_EQ(service.getStatus(), status(false, "", 2, 0.0));

    capture.setScript({at(2.0, keyDown(2))});
    ASSERT_EQ(service.startRecording("c2"), std::nullopt);
    EXPECT_EQ(service.getStatus()["eventCount"], 0);  // a start clears the last recording
    drain();
    EXPECT_EQ(service.getStatus()["eventCount"], 1);
    service.forceStop();
    EXPECT_EQ(service.getStatus(), status(false, "", 0, 0.0));
    EXPECT_FALSE(capture.running());
}

TEST_F(RecordingServiceTest, TheFirstEventCountsFromTheStart) {
    advanceTo(1.0);
    capture.setScript({at(1.75, keyDown(12))});
    ASSERT_EQ(service.startRecording("c"), std::nullopt);
    drain();
    ASSERT_EQ(service.recordedEvents().size(), 1U);
    EXPECT_DOUBLE_EQ(service.recordedEvents()[0].delay, 0.75);
}

TEST_F(RecordingServiceTest, AnEventCaughtJustBeforeAStopIsLeftOutOfItsResult) {
    ASSERT_EQ(service.startRecording("c"), std::nullopt);
    ASSERT_TRUE(capture.emit(at(0.1, keyDown(0))));
    ASSERT_TRUE(capture.emit(at(0.2, keyDown(1))));
    // The first event is handled; its append and the second delivery are still queued.
    ASSERT_EQ(mainQueue.context().poll_one(), 1U);

    const RecordingResult result = service.stopRecording("c");
    ASSERT_TRUE(result.success);
    EXPECT_TRUE(result.events.empty());
    EXPECT_FALSE(capture.emit(at(0.3, keyDown(2))));
    drain();
    // The append already under way lands; the delivery that came after the stop does not.
    ASSERT_EQ(service.recordedEvents().size(), 1U);
    EXPECT_EQ(service.recordedEvents()[0].character, "a");
}

TEST_F(RecordingServiceTest, ForcedStopForAClosingConnectionOnlyHitsItsOwnRecording) {
    EXPECT_FALSE(service.forceStopIfOwnedBy("c"));
    capture.setScript({at(0.1, keyDown(0))});
    ASSERT_EQ(service.startRecording("c"), std::nullopt);
    drain();
    EXPECT_FALSE(service.forceStopIfOwnedBy("someone-else"));
    EXPECT_TRUE(service.isRecording());
    EXPECT_TRUE(service.forceStopIfOwnedBy("c"));
    EXPECT_FALSE(service.isRecording());
    EXPECT_TRUE(service.recordedEvents().empty());
    EXPECT_EQ(service.stopRecording("c").error, "No recording in progress");
}

// The time limits: a scheduler that only records, fired by the test.
class RecordingOwnershipTest : public RecordingServiceTest {
  protected:
    void SetUp() override {
        service.setScheduler([this](std::chrono::milliseconds delay, std::function<void()> fn) {
            scheduled.emplace_back(delay, std::move(fn));
        });
        ASSERT_EQ(service.startRecording("c", {"connection-1", "device-A"}), std::nullopt);
    }
    /// Runs every scheduled function of that delay.
    void fire(std::chrono::milliseconds delay) {
        for (auto& [when, fn] : scheduled) {
            if (when == delay) {
                fn();
            }
        }
    }
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> scheduled;
};

TEST_F(RecordingOwnershipTest, OnlyTheOwnerOrItsDeviceMayStopIt) {
    const auto foreign =
        service.stopRecording(std::nullopt, RecordingService::Owner{"connection-2", ""});
    EXPECT_EQ(foreign.error, "Recording was started by a different client");
    // Knowing the recording's client id (getRecordingStatus tells it) is not enough.
    const auto withId =
        service.stopRecording("c", RecordingService::Owner{"connection-2", "device-B"});
    EXPECT_FALSE(withId.success);
    EXPECT_TRUE(service.isRecording());
    EXPECT_TRUE(
        service.stopRecording(std::nullopt, RecordingService::Owner{"connection-3", "device-A"})
            .success);
}

TEST_F(RecordingOwnershipTest, StopsWhenTheOwnerLeavesAndItsDeviceDoesNotComeBack) {
    const auto grace =
        std::chrono::duration_cast<std::chrono::milliseconds>(RecordingService::kReattachGrace);
    service.ownerLeft("connection-other");
    EXPECT_TRUE(service.isRecording());
    service.ownerLeft("connection-1");
    EXPECT_TRUE(service.isRecording()) << "a paired device gets time to come back";
    fire(grace);
    EXPECT_FALSE(service.isRecording());
}

TEST_F(RecordingOwnershipTest, ADeviceThatComesBackKeepsItsRecording) {
    const auto grace =
        std::chrono::duration_cast<std::chrono::milliseconds>(RecordingService::kReattachGrace);
    service.ownerLeft("connection-1");
    service.ownerAttached("connection-9", "device-B");  // another device changes nothing
    service.ownerAttached("connection-7", "device-A");
    fire(grace);
    EXPECT_TRUE(service.isRecording());
    // The new connection owns it now; when it goes, the grace starts again.
    service.ownerLeft("connection-7");
    fire(grace);
    EXPECT_FALSE(service.isRecording());
}

TEST_F(RecordingOwnershipTest, ARecordingWithoutADeviceStopsWithItsConnectionAndAfterTenMinutes) {
    EXPECT_EQ(RecordingService::kMaxRecordingLength, std::chrono::minutes(10));
    fire(std::chrono::duration_cast<std::chrono::milliseconds>(
        RecordingService::kMaxRecordingLength));
    EXPECT_FALSE(service.isRecording());

    ASSERT_EQ(service.startRecording("d", {"connection-2", ""}), std::nullopt);
    ASSERT_EQ(scheduled.size(), 2U);
    scheduled.front().second();  // the first recording's limit, late: not this recording's
    EXPECT_TRUE(service.isRecording());
    service.ownerLeft("connection-2");  // no device to wait for: it stops at once
    EXPECT_FALSE(service.isRecording());
}

TEST_F(RecordingServiceTest, AwaitableFormsRunOnTheMainQueueAndResumeOnTheirOwnThread) {
    boost::asio::io_context network;
    std::optional<std::optional<RecordingError>> started;
    std::optional<RecordingResult> refused;
    std::optional<boost::json::object> seen;
    std::vector<std::thread::id> resumedOn;
    std::promise<void> finished;
    boost::asio::co_spawn(
        network,
        [&]() -> boost::asio::awaitable<void> {
            // Each awaitable is made before its co_await (g++ 12 and temporaries there).
            auto starting = service.requestStart("x", {"connection-1", ""}, 10s);
            started = co_await std::move(starting);
            resumedOn.push_back(std::this_thread::get_id());
            auto stopping = service.requestStop("y", {"connection-2", ""}, 10s);
            refused = co_await std::move(stopping);
            resumedOn.push_back(std::this_thread::get_id());
            auto asking = service.requestStatus(10s);
            seen = co_await std::move(asking);
            resumedOn.push_back(std::this_thread::get_id());
        },
        [&](std::exception_ptr) { finished.set_value(); });
    std::thread networkThread([&] { network.run(); });
    const auto done = finished.get_future();
    while (done.wait_for(0s) != std::future_status::ready) {
        mainQueue.context().run_one_for(10ms);
    }
    const auto networkId = networkThread.get_id();
    networkThread.join();

    ASSERT_TRUE(started.has_value());
    EXPECT_EQ(*started, std::nullopt);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->error, "Recording was started by a different client");
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->at("isRecording"), true);
    EXPECT_EQ(seen->at("clientId"), "x");
    EXPECT_EQ(resumedOn, std::vector<std::thread::id>(3, networkId));
    EXPECT_TRUE(service.isRecording());

    // The owner's connection goes, queued from any thread: with no device, the recording ends.
    std::thread([&] { service.queueOwnerLeft("connection-1"); }).join();
    drain();
    EXPECT_FALSE(service.isRecording());
}

TEST_F(RecordingServiceTest, WorkQueuedForAServiceThatIsGoneIsDropped) {
    auto shortLived = std::make_unique<RecordingService>(mainQueue, capture);
    boost::asio::io_context network;
    std::optional<std::optional<boost::json::object>> answer;
    boost::asio::co_spawn(network, shortLived->requestStatus(200ms),
                          [&](std::exception_ptr, std::optional<boost::json::object> status) {
                              answer = std::move(status);
                          });
    network.poll();  // queued on the main queue
    ASSERT_EQ(shortLived->startRecording("c"), std::nullopt);
    capture.emit(at(0.1, keyDown(0)));
    shortLived.reset();
    EXPECT_FALSE(capture.running());
    drain();
    network.run();  // gives up at its limit: nobody answers
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, std::nullopt);
}

TEST_F(RecordingServiceTest, LogsEachStepOnStandardOutput) {
    capture.setScript({
        at(0.5, keyDown(0, InputEvent::kShiftFlag)),
        at(0.75, keyDown(21, InputEvent::kShiftFlag | InputEvent::kCommandFlag)),
        at(1.0, mouseDown(InputEvent::Kind::leftMouseDown, 512.6, 300)),
        at(1.1, mouseDown(InputEvent::Kind::rightMouseDown, 7, 8.25)),
        at(1.2, keyDown(36)),
        at(1.3, keyDown(49)),
        at(1.4, keyDown(105)),
        at(1.5, unplaced(InputEvent::Kind::leftMouseDown)),
        at(1.6, unplaced(InputEvent::Kind::rightMouseDown)),
    });
    test::captureLog();
    ASSERT_EQ(service.startRecording("c1"), std::nullopt);
    drain();
    advanceTo(2.26);
    service.stopRecording("x");
    service.stopRecording("c1");
    capture.setTrusted(false);
    service.startRecording("c1");
    capture.setTrusted(true);
    capture.setStartSucceeds(false);
    service.startRecording("c1");
    capture.setStartSucceeds(true);
    service.startRecording("c2");
    service.forceStop();
    const std::string output = test::capturedLog();

    EXPECT_EQ(output,
              "RecordingService: Started recording for client c1\n"
              // What was typed stays off the console; keys that type nothing are named.
              "RecordingService: Key '\u2022' code=0 modifiers=[\"shift\"]\n"
              "RecordingService: Key '\u2022' code=21 modifiers=[\"command\", \"shift\"]\n"
              "RecordingService: Left click at (512.6, 300.0)\n"
              "RecordingService: Right click at (7.0, 8.25)\n"
              "RecordingService: Key 'return' code=36 modifiers=[]\n"
              "RecordingService: Key '\u2022' code=49 modifiers=[]\n"
              "RecordingService: Key '' code=105 modifiers=[]\n"
              "RecordingService: Left click at the pointer's position\n"
              "RecordingService: Right click at the pointer's position\n"
              "RecordingService: Client x tried to stop recording owned by c1\n"
              "RecordingService: Stopped recording for client c1 with 9 events, duration: 2.3s\n"
              "RecordingService: Accessibility permission not granted\n"
              "RecordingService: Failed to create event tap\n"
              "RecordingService: Started recording for client c2\n"
              "RecordingService: Force stopping recording\n");
}

}  // namespace
}  // namespace quindle
