#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "CapturedLog.h"
#include "RunUntil.h"
#include "TempDir.h"
#include "execution/MacKeyCodes.h"
#include "platform/AsioMainQueue.h"
#include "platform/input/InputDevices.h"
#include "platform/linux/EvdevInputCapture.h"
#include "platform/linux/HyprlandPointer.h"
#include "recording/AppleScriptGenerator.h"
#include "recording/RecordingService.h"

namespace quindle {
namespace {

using namespace std::chrono_literals;
using Names = std::vector<std::string>;

/// One record as the kernel delivers it: type, code, value, and the time it carries (seconds).
struct Record {
    std::uint16_t type;
    std::uint16_t code;
    std::int32_t value;
    double at = 0;
};

Record press(std::uint16_t code) {
    return {EV_KEY, code, 1};
}
Record release(std::uint16_t code) {
    return {EV_KEY, code, 0};
}
Record repeat(std::uint16_t code) {
    return {EV_KEY, code, 2};
}
Record sync() {
    return {EV_SYN, SYN_REPORT, 0};
}
Record dropped() {
    return {EV_SYN, SYN_DROPPED, 0};
}

/// A capability bitmap as sysfs prints it: 64-bit hexadecimal words, most significant first.
std::string bitmap(const std::set<unsigned>& bits) {
    std::vector<unsigned long> words(1);
    for (const unsigned bit : bits) {
        words.resize(std::max<std::size_t>(words.size(), bit / 64 + 1));
        words[bit / 64] |= 1UL << (bit % 64);
    }
    std::string text;
    for (auto word = words.rbegin(); word != words.rend(); ++word) {
        char buffer[24];
        std::snprintf(buffer, sizeof buffer, "%lx", *word);
        text += (text.empty() ? "" : " ") + std::string(buffer);
    }
    return text + "\n";
}

std::set<unsigned> letterKeys() {
    return {KEY_Q, KEY_W, KEY_E, KEY_R, KEY_T, KEY_Y, KEY_U, KEY_I, KEY_O,
            KEY_P, KEY_A, KEY_S, KEY_D, KEY_F, KEY_G, KEY_H, KEY_J, KEY_K,
            KEY_L, KEY_Z, KEY_X, KEY_C, KEY_V, KEY_B, KEY_N, KEY_M};
}

/// A fake /sys/class/input and /dev/input in a temporary folder; each device's /dev file is
/// stood in for by a pipe whose read end the capture gets from the injected open.
class FakeInputDevices {
  public:
    FakeInputDevices() {
        std::filesystem::create_directories(sysfs());
        std::filesystem::create_directories(dev());
    }
    ~FakeInputDevices() {
        for (auto& [node, pipe] : pipes_) {
            closeWriteEnd(node);
            if (pipe[0] >= 0) {
                ::close(pipe[0]);
            }
        }
    }

    std::filesystem::path sysfs() const { return dir_ / "sys"; }
    std::filesystem::path dev() const { return dir_ / "dev"; }

    /// Describes a device in sysfs; with @p node also in /dev (which inotify notices).
    void add(const std::string& node, const std::string& name, std::set<unsigned> ev,
             std::set<unsigned> keys) {
        const auto device = sysfs() / node / "device";
        std::filesystem::create_directories(device / "capabilities");
        std::ofstream(device / "name") << name << "\n";
        std::ofstream(device / "capabilities" / "ev") << bitmap(ev);
        std::ofstream(device / "capabilities" / "key") << bitmap(keys);
        renew(node);
    }
    /// A fresh stream for @p node, as for a device that is plugged in again.
    void renew(const std::string& node) {
        closeWriteEnd(node);
        std::array<int, 2> ends{-1, -1};
        ASSERT_EQ(::pipe2(ends.data(), O_CLOEXEC), 0);
        std::lock_guard lock(mutex_);
        pipes_[node] = ends;
        readable_.insert(node);
    }
    void addKeyboard(const std::string& node, const std::string& name = "Test Keyboard") {
        add(node, name, {EV_SYN, EV_KEY, EV_MSC, EV_LED, EV_REP}, letterKeys());
    }
    void addMouse(const std::string& node) {
        add(node, "Test Mouse", {EV_SYN, EV_KEY, EV_REL}, {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE});
    }
    /// Makes the /dev entry of @p node appear (as udev does after the kernel describes it).
    void plugIn(const std::string& node) { std::ofstream(dev() / node) << ""; }

    /// Whether @p node stamps its records with the monotonic clock when asked (a pipe cannot).
    void stampsMonotonic(const std::string& node, bool stamps) {
        std::lock_guard lock(mutex_);
        monotonic_[node] = stamps;
    }
    /// What @p node says it holds when asked after a drop; nothing: it cannot say.
    void holds(const std::string& node, std::optional<std::vector<std::uint16_t>> codes) {
        std::lock_guard lock(mutex_);
        held_[node] = std::move(codes);
    }

    void setReadable(const std::string& node, bool readable) {
        std::lock_guard lock(mutex_);
        readable ? (void)readable_.insert(node) : (void)readable_.erase(node);
    }

    void write(const std::string& node, const std::vector<Record>& records) {
        std::vector<input_event> events;
        for (const auto& r : records) {
            input_event e{};
            e.type = r.type;
            e.code = r.code;
            e.value = r.value;
            e.input_event_sec = static_cast<decltype(e.input_event_sec)>(r.at);
            e.input_event_usec = static_cast<decltype(e.input_event_usec)>(
                std::lround((r.at - std::floor(r.at)) * 1e6));
            events.push_back(e);
        }
        const auto size = static_cast<ssize_t>(events.size() * sizeof(input_event));
        ASSERT_EQ(::write(writeEnd(node), events.data(), static_cast<std::size_t>(size)), size);
    }
    /// The device goes away: its reader sees the end of the stream.
    void closeWriteEnd(const std::string& node) {
        std::lock_guard lock(mutex_);
        const auto found = pipes_.find(node);
        if (found != pipes_.end() && found->second[1] >= 0) {
            ::close(found->second[1]);
            found->second[1] = -1;
        }
    }
    /// True once nobody reads @p node any more: the capture closed its end.
    bool readEndClosed(const std::string& node) {
        pollfd p{writeEnd(node), POLLOUT, 0};
        return ::poll(&p, 1, 0) == 1 && (p.revents & POLLERR) != 0;
    }
    int opened(const std::string& node) {
        std::lock_guard lock(mutex_);
        return opens_[node];
    }
    /// True once the capture has closed the stream of @p node it got last. (Nothing else in
    /// the test opens descriptors meanwhile, so the number is not taken again.)
    bool handedOutClosed(const std::string& node) {
        std::lock_guard lock(mutex_);
        return ::fcntl(handedOut_[node], F_GETFD) == -1 && errno == EBADF;
    }

    EvdevSystem system() {
        EvdevSystem s;
        s.sysfsRoot = sysfs();
        s.devRoot = dev();
        s.mayRead = [this](const std::filesystem::path& path) {
            std::lock_guard lock(mutex_);
            return readable_.count(path.filename().string()) != 0;
        };
        s.open = [this](const std::filesystem::path& path) {
            std::lock_guard lock(mutex_);
            const std::string node = path.filename().string();
            auto found = pipes_.find(node);
            if (found == pipes_.end() || found->second[0] < 0) {
                return -1;
            }
            ++opens_[node];
            // The capture owns the read end from here on and closes it.
            const int fd = found->second[0];
            found->second[0] = -1;
            handedOut_[node] = fd;
            ::fcntl(fd, F_SETFL, O_NONBLOCK);
            return fd;
        };
        s.heldKeys = [this](int fd) {
            std::lock_guard lock(mutex_);
            return held_[nodeHandedOut(fd)];
        };
        s.useMonotonicClock = [this](int fd) {
            std::lock_guard lock(mutex_);
            return monotonic_[nodeHandedOut(fd)];
        };
        return s;
    }

  private:
    /// The node whose stream @p fd is (mutex_ held); "" for none.
    std::string nodeHandedOut(int fd) const {
        for (const auto& [node, handed] : handedOut_) {
            if (handed == fd) {
                return node;
            }
        }
        return "";
    }

    int writeEnd(const std::string& node) {
        std::lock_guard lock(mutex_);
        return pipes_[node][1];
    }

    test::TempDir dir_;
    std::mutex mutex_;
    std::map<std::string, std::array<int, 2>> pipes_;
    std::set<std::string> readable_;
    std::map<std::string, int> opens_;
    std::map<std::string, int> handedOut_;
    std::map<std::string, std::optional<std::vector<std::uint16_t>>> held_;
    std::map<std::string, bool> monotonic_;
};

class EvdevCaptureTest : public ::testing::Test {
  protected:
    void useLayout(std::string name) { layout = std::move(name); }

    /// Runs the main queue until @p done; false when it has not happened within 10 s.
    template <typename Done>
    bool runUntil(Done done) {
        return test::runUntil(mainQueue, done, 10s);
    }

    /// Starts a recording, has @p node deliver @p records, waits for @p events recorded events
    /// and stops.
    RecordingResult record(const std::string& node, const std::vector<Record>& records,
                           std::size_t events) {
        EXPECT_EQ(service.startRecording("c"), std::nullopt);
        devices.write(node, records);
        EXPECT_TRUE(runUntil([&] { return service.recordedEvents().size() >= events; }));
        return service.stopRecording("c");
    }

    std::string layout = "us";
    FakeInputDevices devices;
    AsioMainQueue mainQueue;
    EvdevInputCapture capture{mainQueue, macKeyCodeForKeysym,
                              [this] { return KeyboardLayout::fromNames(layout); },
                              devices.system()};
    RecordingService service{mainQueue, capture};
};

RecordedEvent key(int code, std::string character, Names modifiers = {}) {
    RecordedEvent e;
    e.keyCode = code;
    e.character = std::move(character);
    e.modifiers = std::move(modifiers);
    return e;
}

RecordedEvent click(EventType type) {
    RecordedEvent e;
    e.type = type;
    return e;
}

/// The recorded events without their timing, which is real time here.
std::vector<RecordedEvent> untimed(std::vector<RecordedEvent> events) {
    for (auto& e : events) {
        e.delay = 0;
    }
    return events;
}

TEST_F(EvdevCaptureTest, KeysComeOutThroughTheLayoutAsOnX11) {
    struct Case {
        std::string layout;
        std::vector<Record> records;
        std::vector<RecordedEvent> expected;
        std::string scriptLines;
    };
    const std::vector<Case> cases{
        {"us",
         {press(KEY_LEFTSHIFT), press(KEY_H), release(KEY_H), press(KEY_I), release(KEY_I),
          release(KEY_LEFTSHIFT), press(KEY_I), release(KEY_I)},
         {key(4, "h", {"shift"}), key(34, "i", {"shift"}), key(34, "i")},
         "    keystroke \"h\" using {shift down}\n    keystroke \"i\" using {shift down}\n"
         "    keystroke \"i\"\n"},
        {"us",
         {press(KEY_LEFTCTRL), press(KEY_LEFTALT), sync(), press(KEY_T), release(KEY_T),
          release(KEY_LEFTALT), release(KEY_LEFTCTRL), press(KEY_RIGHTCTRL), press(KEY_F5),
          release(KEY_F5), release(KEY_RIGHTCTRL), press(KEY_ENTER), release(KEY_ENTER)},
         {key(17, "t", {"command", "option"}), key(96, "F5", {"command"}), key(36, "return")},
         "    keystroke \"t\" using {command down, option down}\n"
         "    key code 96 using {command down}\n    key code 36\n"},
        // A held key repeats (value 2): one key press all the same.
        {"us",
         {press(KEY_B), repeat(KEY_B), repeat(KEY_B), release(KEY_B), press(KEY_LEFTSHIFT),
          repeat(KEY_LEFTSHIFT), press(KEY_B), release(KEY_B), release(KEY_LEFTSHIFT)},
         {key(11, "b"), key(11, "b", {"shift"})},
         "    keystroke \"b\"\n    keystroke \"b\" using {shift down}\n"},
        // German: the keys of y and z swap places; AltGr is held but not reported.
        {"de",
         {press(KEY_Y), release(KEY_Y), press(KEY_Z), release(KEY_Z), press(KEY_RIGHTALT),
          press(KEY_Q), release(KEY_Q), release(KEY_RIGHTALT)},
         {key(6, "z"), key(16, "y"), key(12, "q")},
         "    keystroke \"z\"\n    keystroke \"y\"\n    keystroke \"q\"\n"},
        // French: a and q swap places.
        {"fr",
         {press(KEY_Q), release(KEY_Q), press(KEY_A), release(KEY_A), press(KEY_LEFTSHIFT),
          press(KEY_Q), release(KEY_Q), release(KEY_LEFTSHIFT)},
         {key(0, "a"), key(12, "q"), key(0, "a", {"shift"})},
         "    keystroke \"a\"\n    keystroke \"q\"\n    keystroke \"a\" using {shift down}\n"},
    };
    devices.addKeyboard("event3");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layout + " " + c.scriptLines);
        useLayout(c.layout);
        const RecordingResult result = record("event3", c.records, c.expected.size());
        ASSERT_TRUE(result.success);
        EXPECT_EQ(untimed(result.events), c.expected);
        const std::string script = generateAppleScript(result.events, std::nullopt);
        EXPECT_NE(script.find(c.scriptLines), std::string::npos) << script;
        // The device was closed at the stop; the next start opens it again.
        EXPECT_TRUE(devices.readEndClosed("event3"));
        devices.renew("event3");
    }
}

// When the kernel drops records (SYN_DROPPED) the records up to the next report are incomplete
// and skipped, and the modifiers held are asked from the device again.
TEST_F(EvdevCaptureTest, AfterDroppedRecordsTheHeldModifiersAreAskedAgain) {
    struct Case {
        std::string name;
        std::vector<Record> records;
        std::optional<std::vector<std::uint16_t>> heldAfterDrop;
        std::vector<RecordedEvent> expected;
    };
    const std::vector<Case> cases{
        {"still held",
         {press(KEY_LEFTCTRL), sync(), dropped(), press(KEY_Q), sync(), press(KEY_C),
          release(KEY_C), release(KEY_LEFTCTRL)},
         std::vector<std::uint16_t>{KEY_LEFTCTRL, KEY_A},
         {key(8, "c", {"command"})}},
        {"pressed while dropping",
         {dropped(), sync(), press(KEY_C), release(KEY_C), release(KEY_LEFTSHIFT)},
         std::vector<std::uint16_t>{KEY_LEFTSHIFT},
         {key(8, "c", {"shift"})}},
        {"released while dropping",
         {press(KEY_LEFTSHIFT), sync(), dropped(), sync(), press(KEY_C), release(KEY_C)},
         std::vector<std::uint16_t>{},
         {key(8, "c")}},
        {"the device cannot say",
         {press(KEY_LEFTSHIFT), sync(), dropped(), sync(), press(KEY_C), release(KEY_C)},
         std::nullopt,
         {key(8, "c")}},
    };
    devices.addKeyboard("event3");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        devices.holds("event3", c.heldAfterDrop);
        const RecordingResult result = record("event3", c.records, c.expected.size());
        ASSERT_TRUE(result.success);
        EXPECT_EQ(untimed(result.events), c.expected);
        devices.renew("event3");
    }
}

// The pauses between keys are the device's own, not when the records were read: records that
// arrive in one batch (the reader was held up) keep their spacing.
TEST_F(EvdevCaptureTest, PausesComeFromTheTimesTheDeviceStampedItsRecordsWith) {
    devices.addKeyboard("event3");
    devices.stampsMonotonic("event3", true);
    ASSERT_EQ(service.startRecording("c"), std::nullopt);
    // Stamped as the kernel would: the monotonic clock's time, here from now on.
    const double t =
        std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    devices.write("event3", {{EV_KEY, KEY_A, 1, t},
                             {EV_KEY, KEY_A, 0, t + 0.1},
                             {EV_KEY, KEY_B, 1, t + 1.5},
                             {EV_KEY, KEY_B, 0, t + 1.6},
                             {EV_KEY, KEY_C, 1, t + 1.75}});
    ASSERT_TRUE(runUntil([&] { return service.recordedEvents().size() >= 3; }));
    const RecordingResult result = service.stopRecording("c");
    ASSERT_TRUE(result.success);
    ASSERT_EQ(result.events.size(), 3U);
    // The first pause is counted from the start of the recording, a moment before.
    EXPECT_GE(result.events[0].delay, 0.0);
    EXPECT_LT(result.events[0].delay, 1.0);
    EXPECT_NEAR(result.events[1].delay, 1.5, 1e-5);
    EXPECT_NEAR(result.events[2].delay, 0.25, 1e-5);
}

TEST_F(EvdevCaptureTest, ClicksAreRecordedWithoutAPositionAndReplayWhereThePointerIs) {
    devices.addKeyboard("event3");
    devices.addMouse("event4");
    ASSERT_EQ(service.startRecording("c"), std::nullopt);
    devices.write("event4", {press(BTN_LEFT), sync(), release(BTN_LEFT), press(BTN_MIDDLE),
                             release(BTN_MIDDLE), press(BTN_RIGHT), release(BTN_RIGHT)});
    ASSERT_TRUE(runUntil([&] { return service.recordedEvents().size() >= 2; }));
    const RecordingResult result = service.stopRecording("c");
    EXPECT_EQ(untimed(result.events), (std::vector<RecordedEvent>{click(EventType::leftClick),
                                                                  click(EventType::rightClick)}));
    const std::string script = generateAppleScript(result.events, std::nullopt);
    EXPECT_NE(script.find("    click\n    -- Right click\n"), std::string::npos) << script;
    EXPECT_TRUE(devices.readEndClosed("event3"));
    EXPECT_TRUE(devices.readEndClosed("event4"));
}

TEST(EvdevPointerTest, ClicksTakeThePositionWhereTheCompositorTellsIt) {
    FakeInputDevices devices;
    devices.addMouse("event4");
    AsioMainQueue mainQueue;
    EvdevSystem system = devices.system();
    std::atomic<int> asked{0};
    system.pointer = [&asked]() -> std::optional<PointerPoint> {
        return ++asked == 1 ? std::optional<PointerPoint>(PointerPoint{812, 455}) : std::nullopt;
    };
    EvdevInputCapture capture{mainQueue, macKeyCodeForKeysym,
                              [] { return KeyboardLayout::fromNames("us"); }, system};
    RecordingService service{mainQueue, capture};
    ASSERT_EQ(service.startRecording("c"), std::nullopt);
    devices.write("event4",
                  {press(BTN_LEFT), release(BTN_LEFT), press(BTN_LEFT), release(BTN_LEFT)});
    test::runUntil(
        mainQueue, [&] { return service.recordedEvents().size() >= 2; }, 10s);
    const RecordingResult result = service.stopRecording("c");
    RecordedEvent placed = click(EventType::leftClick);
    placed.x = 812;
    placed.y = 455;
    // The second time the compositor has no answer: that click replays where the pointer is.
    EXPECT_EQ(untimed(result.events),
              (std::vector<RecordedEvent>{placed, click(EventType::leftClick)}));
    const std::string script = generateAppleScript(result.events, std::nullopt);
    EXPECT_NE(script.find("    click at {812, 455}\n    click\n"), std::string::npos) << script;
}

TEST(EvdevPointerTest, HyprlandIsAskedOverItsRequestSocket) {
    EXPECT_EQ(parseHyprlandCursorPos("812, 455"), (PointerPoint{812, 455}));
    EXPECT_EQ(parseHyprlandCursorPos("-20, 1080\n"), (PointerPoint{-20, 1080}));
    for (const char* bad : {"", "812", "ok", "x, 455", "812, 455 extra"}) {
        EXPECT_EQ(parseHyprlandCursorPos(bad), std::nullopt) << bad;
    }

    // A compositor of the test's own on a socket in a temporary folder.
    test::TempDir dir;
    const auto path = dir / ".socket.sock";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    std::string request;
    std::thread compositor([&] {
        const int client = ::accept(listener, nullptr, nullptr);
        char buffer[64];
        const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
        request.assign(buffer, got > 0 ? static_cast<std::size_t>(got) : 0);
        ::send(client, "640, 360", 8, MSG_NOSIGNAL);
        ::close(client);
    });
    const auto answer = queryHyprlandPointer(path);
    compositor.join();
    ::close(listener);
    EXPECT_EQ(request, "cursorpos");
    EXPECT_EQ(answer, (PointerPoint{640, 360}));
    EXPECT_EQ(queryHyprlandPointer(dir / "missing.sock"), std::nullopt);
}

TEST_F(EvdevCaptureTest, ADeviceThatGoesAwayEndsCleanlyWithWhatItHad) {
    devices.addKeyboard("event3", "Detachable Keyboard");
    devices.addKeyboard("event4", "Desk Keyboard");
    test::captureLog();
    ASSERT_EQ(service.startRecording("c"), std::nullopt);
    devices.write("event3", {press(KEY_LEFTCTRL), press(KEY_C), release(KEY_C)});
    ASSERT_TRUE(runUntil([&] { return service.recordedEvents().size() == 1; }));
    devices.closeWriteEnd("event3");  // unplugged with Ctrl still down
    ASSERT_TRUE(runUntil([&] { return devices.handedOutClosed("event3"); }));

    // The other keyboard goes on, without the Ctrl of the one that went away.
    devices.write("event4", {press(KEY_V), release(KEY_V)});
    ASSERT_TRUE(runUntil([&] { return service.recordedEvents().size() == 2; }));
    const RecordingResult result = service.stopRecording("c");
    const std::string log = test::capturedLog();
    ASSERT_TRUE(result.success);
    EXPECT_EQ(untimed(result.events),
              (std::vector<RecordedEvent>{key(8, "c", {"command"}), key(9, "v")}));
    EXPECT_TRUE(devices.readEndClosed("event4"));
    EXPECT_NE(log.find("EvdevInputCapture: lost Detachable Keyboard (event3): End of file\n"),
              std::string::npos)
        << log;
    // Typed characters never reach the console.
    EXPECT_NE(log.find("RecordingService: Key '\u2022' code=8 modifiers=[\"command\"]\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Key 'c'"), std::string::npos) << log;
}

TEST_F(EvdevCaptureTest, DevicesPluggedInDuringARecordingAreReadToo) {
    devices.addKeyboard("event3");
    ASSERT_EQ(service.startRecording("c"), std::nullopt);
    devices.addKeyboard("event8", "Plugged Keyboard");
    devices.setReadable("event8", false);
    devices.plugIn("event8");  // created before udev has set its permissions
    devices.setReadable("event8", true);
    std::filesystem::permissions(devices.dev() / "event8", std::filesystem::perms::owner_read);
    ASSERT_TRUE(runUntil([&] { return devices.opened("event8") == 1; }));
    devices.write("event8", {press(KEY_X), release(KEY_X)});
    ASSERT_TRUE(runUntil([&] { return service.recordedEvents().size() == 1; }));
    EXPECT_EQ(untimed(service.stopRecording("c").events), std::vector<RecordedEvent>{key(7, "x")});
    EXPECT_TRUE(devices.readEndClosed("event8"));
}

TEST_F(EvdevCaptureTest, AccessSaysWhyNothingCanBeRead) {
    EXPECT_EQ(capture.access(), CaptureAccess::noDevices);
    EXPECT_EQ(service.startRecording("c"), RecordingError::noInputDevices);

    devices.addKeyboard("event3");
    devices.addMouse("event5");
    devices.setReadable("event3", false);
    devices.setReadable("event5", false);
    EXPECT_EQ(capture.access(), CaptureAccess::permissionMissing);
    EXPECT_EQ(service.startRecording("c"), RecordingError::inputDevicesNotReadable);
    EXPECT_EQ(devices.opened("event3"), 0);

    // The mouse alone may be read: recording starts, and only what may be read is opened.
    devices.setReadable("event5", true);
    EXPECT_EQ(capture.access(), CaptureAccess::ready);
    ASSERT_EQ(service.startRecording("c"), std::nullopt);
    EXPECT_EQ(devices.opened("event3"), 0);
    EXPECT_EQ(devices.opened("event5"), 1);
    service.forceStop();
    EXPECT_TRUE(devices.readEndClosed("event5"));
}

TEST(InputDevicesTest, KeyboardsAndPointersAreFoundByTheirCapabilities) {
    FakeInputDevices devices;
    devices.addKeyboard("event10", "Second Keyboard");
    devices.addKeyboard("event2");
    devices.addMouse("event4");
    devices.add("event0", "Power Button", {EV_SYN, EV_KEY}, {KEY_POWER});
    devices.add("event1", "Lid Switch", {EV_SYN, EV_SW}, {});
    devices.add("event6", "Media Remote", {EV_SYN, EV_KEY}, {KEY_A, KEY_PLAYPAUSE});
    std::set<unsigned> both = letterKeys();
    both.insert(BTN_LEFT);
    devices.add("event7", "Keyboard With Touchpad", {EV_SYN, EV_KEY, EV_ABS}, both);
    devices.add("input3", "Not An Event Node", {EV_SYN, EV_KEY}, letterKeys());
    std::filesystem::create_directories(devices.sysfs() / "mouse0");

    EXPECT_EQ(findInputDevices(devices.sysfs()),
              (std::vector<InputDeviceInfo>{{"event2", "Test Keyboard", true, false},
                                            {"event4", "Test Mouse", false, true},
                                            {"event7", "Keyboard With Touchpad", true, true},
                                            {"event10", "Second Keyboard", true, false}}));
    EXPECT_EQ(describeInputDevice(devices.sysfs(), "event99"), std::nullopt);
    EXPECT_EQ(describeInputDevice(devices.sysfs(), "../sys"), std::nullopt);
    EXPECT_TRUE(findInputDevices(devices.sysfs() / "missing").empty());
}

TEST(InputDevicesTest, CapabilityBitmapsAreReadWordByWord) {
    struct Case {
        std::string bitmap;
        unsigned bit;
        bool set;
    };
    const std::vector<Case> cases{
        {"120013\n", EV_KEY, true},
        {"120013", EV_REL, false},
        {"3 0 0 fffffffe", 0, false},
        {"3 0 0 fffffffe", 1, true},
        {"3 0 0 fffffffe", 192, true},
        {"3 0 0 fffffffe", 193, true},
        {"3 0 0 fffffffe", 194, false},
        {"3 0 0 fffffffe", 4096, false},
        {"", 0, false},
        {"zz", 0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(capabilityBit(c.bitmap, c.bit), c.set) << c.bitmap << " bit " << c.bit;
    }
}

}  // namespace
}  // namespace quindle
