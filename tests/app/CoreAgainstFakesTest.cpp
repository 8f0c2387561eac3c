// The whole core built from fakes alone: no display, no session bus, no keyring, no network
// beyond loopback. A phone's press goes from its WebSocket message to the input layer.
#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>
#include <boost/json.hpp>
#include <cstdlib>
#include <future>
#include <mutex>

#include "DeckBuilders.h"
#include "ManualClock.h"
#include "TempDir.h"
#include "app/AppCore.h"
#include "app/SystemServices.h"
#include "model/FakeSecretStore.h"
#include "model/JsonCodec.h"
#include "platform/DnsSdPublisher.h"
#include "platform/FakeInputCapture.h"
#include "platform/HttpClient.h"
#include "platform/MediaWatch.h"
#include "platform/ProcessLauncher.h"
#include "platform/SecureRandom.h"
#include "platform/SessionInputCapture.h"
#include "platform/VolumeWatch.h"
#include "platform/WindowActivator.h"
#include "platform/input/InputManager.h"
#include "server/MainQueueThread.h"
#include "server/WsTestClient.h"

namespace quindle {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;

/// Counts up from 1: unpredictability is not what this test is about.
class CountingRandom final : public SecureRandom {
  public:
    // The mutex keeps the sequence consistent if fill is called concurrently. Bytes run 1, 2, 3
    // and wrap after 255, as uint8_t arithmetic does.
    void fill(std::span<std::uint8_t> out) override {
        std::lock_guard lock(mutex_);
        for (auto& byte : out) {
            byte = ++next_;
        }
    }

  private:
    std::mutex mutex_;
    std::uint8_t next_ = 0;
};

/// No network at all: every request fails as an unplugged cable would.
class OfflineHttp final : public HttpClient {
  public:
    HttpResponse perform(const HttpRequest&) override { throw HttpTransportError("offline"); }
    HttpResponse download(const HttpRequest&, const std::filesystem::path&,
                          const HttpProgress&) override {
        throw HttpTransportError("offline");
    }
};

/// Starts nothing: a press that needed a child process would fail.
class NoProcesses final : public ProcessLauncher {
  public:
    // The co_return below makes this a coroutine. Because asio awaitables start suspended, the
    // exception surfaces when the result is awaited, not at the call.
    boost::asio::awaitable<ProcessResult> run(ProcessSpec spec) override {
        throw ProcessLaunchError(spec.program, std::make_error_code(std::errc::not_supported));
        co_return ProcessResult{};
    }
    std::shared_ptr<RunningProcess> start(ProcessSpec spec, ProcessCallbacks,
                                          boost::asio::any_io_executor) override {
        throw ProcessLaunchError(spec.program, std::make_error_code(std::errc::not_supported));
    }
};

class NoWindows final : public WindowActivator {
  public:
    bool activate(std::string_view) override { return false; }
};

/// No sound server and no player: the deck has no volume or media button to watch them.
class NoVolume final : public VolumeWatch {
  public:
    std::unique_ptr<WatchSubscription> subscribe(Listener) override { return nullptr; }
};
class NoMedia final : public MediaWatch {
  public:
    std::unique_ptr<WatchSubscription> subscribe(Listener) override { return nullptr; }
};

class SilentPublisher final : public DnsSdPublisher {
  public:
    void publish(const DnsSdService&, DnsSdEvents) override {}
    void stop() override {}
};

/// The input backend the fake session offers: records the keys it is asked to press.
class RecordingBackend final : public InputBackend {
  public:
    explicit RecordingBackend(std::vector<std::string>& keys, std::mutex& mutex)
        : keys_(keys), mutex_(mutex) {}
    // For ctrl+c this records "99 with control": the keysym's number plus the control modifier.
    // Other modifiers are not recorded.
    void pressKey(std::uint32_t keysym, KeyModifiers modifiers) override {
        std::lock_guard lock(mutex_);
        keys_.push_back(std::to_string(keysym) + (modifiers.control ? " with control" : ""));
    }
    void typeText(std::string_view, KeyModifiers) override {}
    void keyEvent(std::uint32_t, bool) override {}
    void moveTo(int, int) override {}
    void moveBy(int, int) override {}
    void button(PointerButton, bool) override {}
    void scroll(int, int) override {}

  private:
    std::vector<std::string>& keys_;
    std::mutex& mutex_;
};

/// Runs @p fn on the main queue, where the core lives, and waits for it.
template <typename Fn>
auto onMain(AsioMainQueue& queue, Fn fn) {
    // packaged_task captures fn's result or exception. It is move-only, so it is held by a
    // shared_ptr to fit a copyable handler. done.get() blocks until the main queue has run it and
    // rethrows any exception.
    std::packaged_task<decltype(fn())()> task(std::move(fn));
    auto done = task.get_future();
    auto shared = std::make_shared<decltype(task)>(std::move(task));
    queue.post([shared] { (*shared)(); });
    return done.get();
}

TEST(CoreAgainstFakesTest, APressTravelsFromThePhoneToTheInputLayer) {
    test::TempDir dir;
    ::setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);

    std::mutex keysMutex;
    std::vector<std::string> keys;
    InputManager::Hooks hooks;
    // The probe reports an X11 session with a display. make hands back the recording backend for
    // whatever kind the manager asks for, and uinput is turned off.
    hooks.probe = [](bool) {
        InputEnvironment session;
        session.sessionType = "x11";
        session.hasDisplay = true;
        return session;
    };
    hooks.make = [&](InputBackendKind) -> std::unique_ptr<InputBackend> {
        return std::make_unique<RecordingBackend>(keys, keysMutex);
    };
    hooks.useUinput = [] { return false; };
    InputManager input(hooks);
    test::ManualClock clock;
    CountingRandom random;
    OfflineHttp http;
    NoProcesses processes;
    NoWindows windows;
    boost::asio::thread_pool tasks{1};
    test::MainQueueThread main;
    SessionInputCapture recorder([] { return RecorderKind::none; },
                                 std::make_unique<FakeInputCapture>(main.queue),
                                 std::make_unique<FakeInputCapture>(main.queue));
    // Counts calls to publishers. It is checked after start to show the core made its announcer
    // through SystemServices.
    int published = 0;
    const SystemServices system{
        .tasks = tasks.get_executor(),
        .clock = clock,
        .random = random,
        .http = http,
        .processes = processes,
        .input = input,
        .windows = windows,
        .mediaPlayers = nullptr,
        .recorder = recorder,
        .volumeWatch = [](MainQueue&) { return std::make_unique<NoVolume>(); },
        .mediaWatch = [](MainQueue&) { return std::make_unique<NoMedia>(); },
        .publishers =
            [&published] {
                ++published;
                return std::make_unique<SilentPublisher>();
            },
        .serviceName = "Test deck",
        .secrets = std::make_shared<test::FakeSecretStore>(),
        .files = {},
        .focus = {},
        .focusWatch = {},
        .keyboardLayout = [] { return KeyboardLayout::fromNames("us"); },
    };

    // One profile with one button bound to a ctrl+c shortcut; the phone later executes this action
    // by its id.
    Action copy = test::makeAction("copy", ActionType::keyboardShortcut, "Copy");
    copy.keyCombo = "ctrl+c";
    ConfigManager config(dir / "deck", tasks.get_executor(), 2s, system.files);
    config.saveProfiles({test::makeProfile("p", {copy}, {test::buttonAt("b", 0, "copy")})});
    config.updateSettings([](AppSettings& settings) {
        settings.serverPort = 0;  // any free port
        // With pairing off, the test client can send execute without pairing first.
        settings.requirePairing = false;
    });

    // The core is created, started and destroyed on the main queue thread. start must return
    // nullopt here.
    auto core =
        onMain(main.queue, [&] { return std::make_unique<AppCore>(main.queue, config, system); });
    ASSERT_EQ(onMain(main.queue, [&] { return core->start(); }), std::nullopt);
    onMain(main.queue, [&] {
        core->startInput();
        return 0;
    });
    // Waits until the input manager has chosen its backend, before any press can arrive.
    input.waitUntilSettled();
    EXPECT_EQ(published, 1) << "the announcement goes through the publisher it was given";

    {
        // Scoped, so the phone's connection closes before the key list is checked and the core is
        // destroyed.
        test::WsTestClient phone(static_cast<std::uint16_t>(core->listeningPort()));
        ASSERT_TRUE(phone.connected());
        // The test waits for the sync message before it sends execute.
        ASSERT_TRUE(phone.readType("sync"));
        phone.send(R"({"type":"execute","actionId":"copy"})");
        const auto result = phone.readType("result");
        ASSERT_TRUE(result);
        EXPECT_EQ(result->at("success"), true) << json::serialize(*result);
    }
    {
        std::lock_guard lock(keysMutex);
        // std::to_string('c') gives 99, the char's value, which is the keysym the backend must
        // have received.
        EXPECT_EQ(keys, std::vector<std::string>{std::to_string('c') + " with control"});
    }
    onMain(main.queue, [&] {
        // Destroyed on the main queue, where the core lives, rather than on the test thread.
        core.reset();
        return 0;
    });
}

}  // namespace
}  // namespace quindle
