#include "app/LinuxSystem.h"

#include "execution/MacKeyCodes.h"
#include "platform/Clock.h"
#include "platform/DnsSdPublisher.h"
#include "platform/FocusWatch.h"
#include "platform/HostName.h"
#include "platform/HttpClient.h"
#include "platform/MediaPlayers.h"
#include "platform/MediaWatch.h"
#include "platform/ProcessLauncher.h"
#include "platform/SecretStore.h"
#include "platform/SecureRandom.h"
#include "platform/SessionInputCapture.h"
#include "platform/TaskPool.h"
#include "platform/VolumeWatch.h"
#include "platform/WindowActivator.h"
#include "platform/input/InputManager.h"
#include "platform/linux/DesktopKeyboardLayout.h"
#include "platform/linux/EvdevInputCapture.h"
#include "platform/linux/HyprlandPointer.h"
#include "platform/linux/XRecordInputCapture.h"
#include "remote/LanAnnouncer.h"

namespace quindle {
namespace {

/// X RECORD on X11; the input devices elsewhere once the user has switched them on.
std::unique_ptr<SessionInputCapture> makeRecorder(MainQueue& mainQueue, ConfigManager& config) {
    EvdevSystem devices;
    devices.pointer = sessionPointerLocator();  // clicks get a position where it is cheap
    return std::make_unique<SessionInputCapture>(
        [&config] {
            return chooseRecorder(readSessionVariables(),
                                  config.loadSettings().recordFromInputDevices);
        },
        std::make_unique<XRecordInputCapture>(mainQueue, macKeyCodeForKeysym),
        std::make_unique<EvdevInputCapture>(mainQueue, macKeyCodeForKeysym, desktopKeyboardLayout,
                                            std::move(devices)));
}

}  // namespace

/// The desktop parts, made once the store exists: the input layer and the recorder read its
/// settings when they choose a backend.
struct LinuxSystem::Parts {
    Parts(MainQueue& mainQueue, ConfigManager& config)
        : input(systemInputHooks(config.directory().string(),
                                 [&config] { return config.loadSettings().useUinput; })),
          windows(makeSystemWindowActivator()),
          mediaPlayers(makeSystemMediaPlayers()),
          recorder(makeRecorder(mainQueue, config)) {}

    InputManager input;
    std::unique_ptr<WindowActivator> windows;
    std::unique_ptr<MediaPlayers> mediaPlayers;
    std::unique_ptr<SessionInputCapture> recorder;
};

LinuxSystem::LinuxSystem(MainQueue& mainQueue, std::filesystem::path configDirectory)
    : pool_(std::make_unique<TaskPool>()),
      http_(makeSystemHttpClient()),
      processes_(makeSystemProcessLauncher()),
      random_(makeSystemSecureRandom()),
      config_(std::make_unique<ConfigManager>(std::move(configDirectory), pool_->executor())) {
    parts_ = std::make_unique<Parts>(mainQueue, *config_);
    services_ = std::make_unique<SystemServices>(SystemServices{
        .tasks = pool_->executor(),
        .clock = SystemClock::instance(),
        .random = *random_,
        .http = *http_,
        .processes = *processes_,
        .input = parts_->input,
        .windows = *parts_->windows,
        .mediaPlayers = parts_->mediaPlayers.get(),
        .recorder = *parts_->recorder,
        .volumeWatch = [](MainQueue& queue) { return makeSystemVolumeWatch(queue); },
        .mediaWatch = [](MainQueue& queue) { return makeSystemMediaWatch(queue); },
        .publishers = makeAvahiPublisher,
        .serviceName = LanAnnouncer::serviceNameFrom(prettyHostName()),
        .secrets = desktopSecretStore(config_->directory().string()),
        .files = {},
        .focus = chooseFocusBackend(probeFocusEnvironment()),
        .focusWatch = {},
        .keyboardLayout = desktopKeyboardLayout,
    });
    services_->focusWatch = [choice = services_->focus](MainQueue& queue) {
        return makeFocusWatch(queue, choice);
    };
}

// The core is gone by now, but a blocking call it started may still be running: the pool
// stops first, before the parts, the store and the clients its tasks use. The desktop parts go
// before the store: the input layer reads the settings until it stops.
LinuxSystem::~LinuxSystem() {
    services_.reset();
    pool_->stop();
    parts_.reset();
    config_.reset();
}

}  // namespace quindle
