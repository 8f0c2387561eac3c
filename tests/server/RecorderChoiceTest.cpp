// The recording messages on a Wayland session, through the real recorder choice and device
// recorder (on a fake sysfs tree): what the phone is told when no recorder can see input.
#include <linux/input-event-codes.h>

#include <boost/json.hpp>
#include <fstream>

#include "MainQueueThread.h"
#include "ServerFixture.h"
#include "platform/AsioMainQueue.h"
#include "platform/SessionInputCapture.h"
#include "platform/linux/EvdevInputCapture.h"
#include "recording/RecordingService.h"

namespace quindle {
namespace {

using namespace std::chrono_literals;

/// A keyboard as sysfs describes it: EV_SYN, EV_KEY and EV_REP; every key below 64 (the
/// letters among them).
void describeKeyboard(const std::filesystem::path& sysfs, const std::string& node) {
    // Builds the description under sysfs/<node>/device, the same layout that devices() points the
    // recorder at through sysfsRoot, so "event3" appears as a keyboard named "Desk Keyboard".
    const auto capabilities = sysfs / node / "device" / "capabilities";
    std::filesystem::create_directories(capabilities);
    std::ofstream(sysfs / node / "device" / "name") << "Desk Keyboard\n";
    std::ofstream(capabilities / "ev") << "100003\n";
    std::ofstream(capabilities / "key") << "fffffffffffffffe\n";
}

class RecorderChoiceTest : public test::ServerFixture {
  protected:
    // The fake keyboard and the empty dev folder are created before the base SetUp starts the
    // server, so they are already there when the first request reaches the recorder.
    void SetUp() override {
        describeKeyboard(dir / "sys", "event3");
        std::filesystem::create_directories(dir / "dev");
        ServerFixture::SetUp();
    }
    // The server is stopped before the main-queue thread, because the recording service it reaches
    // was built on that thread's queue.
    void TearDown() override {
        ServerFixture::TearDown();
        main.stop();
    }
    // The server gets this fixture's RecordingService, so startRecording and getRecordingStatus go
    // through the capture built below.
    void customize(ServerServices& services) override { services.recording = &recording; }

    // Roots both trees in the test folder; mayRead refuses every path and open fails on every
    // path, so the keyboard is described but can never be read.
    EvdevSystem devices() {
        EvdevSystem system;
        system.sysfsRoot = dir / "sys";
        system.devRoot = dir / "dev";
        // Tests run as root, who may read anything: this user may read nothing.
        system.mayRead = [](const std::filesystem::path&) { return false; };
        system.open = [](const std::filesystem::path&) { return -1; };
        return system;
    }

    // main is declared before every member that uses its queue, so the queue exists when capture
    // and recording are constructed.
    test::MainQueueThread main;
    AsioMainQueue& mainQueue = main.queue;
    // Read each time the recorder choice is made, so a test can flip it between two requests
    // without rebuilding anything.
    std::atomic<bool> switchedOn{false};
    // The first argument chooses the recorder for a Wayland session that also has an X display,
    // passing the current switchedOn; the third is the device recorder on the fake trees.
    SessionInputCapture capture{[this] {
                                    InputEnvironment wayland;
                                    wayland.sessionType = "wayland";
                                    wayland.hasDisplay =
                                        true;  // Xwayland: X RECORD would see X11 programs only
                                    wayland.hasWaylandDisplay = true;
                                    return chooseRecorder(wayland, switchedOn);
                                },
                                nullptr,
                                std::make_unique<EvdevInputCapture>(
                                    mainQueue, [](std::uint32_t) { return std::optional<int>(); },
                                    [] { return KeyboardLayout::fromNames("us"); }, devices())};
    // Declared after capture, which it takes by reference, so capture is constructed first and
    // destroyed last.
    RecordingService recording{mainQueue, capture};
};

// With switchedOn false, the reply asks the user to switch device recording on; once it is on, the
// device is described but unreadable, so the reply turns to the input group.
TEST_F(RecorderChoiceTest, TheReplySaysWhatToSwitchOnAndThenWhichGroupToJoin) {
    auto client = connect();
    client->send(R"({"type":"startRecording"})");
    EXPECT_EQ(client->read(5s),
              R"({"type":"recordingStarted","success":false,"error":"Recording cannot see your )"
              R"(keyboard and mouse in this session (only an X11 session lets programs watch )"
              R"(input). Switch on 'Record from input devices' in Quindle's Settings > General )"
              R"(('recordFromInputDevices': true in settings.json), and make sure your user is in )"
              R"(the input group."})");

    // Only the flag changes; the same capture makes its choice again on the next request.
    switchedOn = true;
    client->send(R"({"type":"startRecording"})");
    EXPECT_EQ(client->read(5s),
              R"({"type":"recordingStarted","success":false,"error":"Recording may not read your )"
              R"(keyboard and mouse under /dev/input. Add your user to the input group (sudo )"
              R"(usermod -aG input $USER), then log out and in again."})");

    // After two refused starts, the status reports that nothing is recording.
    client->send(R"({"type":"getRecordingStatus"})");
    const auto status = client->readType("recordingStatus");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->at("isRecording"), false);
}

}  // namespace
}  // namespace quindle
