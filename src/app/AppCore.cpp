#include "app/AppCore.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include "ai/ClaudeService.h"
#include "app/ControlServer.h"
#include "app/FocusWiring.h"
#include "app/LanTls.h"
#include "cloud/CloudPositionPusher.h"
#include "cloud/CloudSyncScheduler.h"
#include "cloud/CloudSyncService.h"
#include "cloud/CloudSyncUploader.h"
#include "execution/HeldKeysService.h"
#include "execution/ServerExecution.h"
#include "execution/SystemExecution.h"
#include "platform/Log.h"
#include "platform/NetworkAddresses.h"
#include "platform/SessionInputCapture.h"
#include "platform/VisibleText.h"
#include "platform/input/InputManager.h"
#include "platform/input/KeyboardLayout.h"
#include "recording/RecordingPreferences.h"
#include "recording/RecordingService.h"
#include "remote/LanAnnouncer.h"
#include "server/DebugLog.h"
#include "server/WebSocketServer.h"

namespace quindle {

AppCore::AppCore(MainQueue& mainQueue, ConfigManager& config, const SystemServices& system)
    : mainQueue_(mainQueue),
      config_(config),
      system_(system),
      deckExistedAtStart_(std::filesystem::exists(config.directory() / "profiles.json")),
      secretsNotice_(config.useSecretStore(system.secrets)),
      tunnel_(mainQueue, TunnelSetup::system(system.http, system.processes, system.tasks),
              system.clock, system.random),
      devices_(config.directory() / "devices.json", system.clock, system.random,
               // Registry writes go to one background strand: a network thread that pairs a
               // device never waits for the disk.
               [strand = boost::asio::make_strand(system.tasks)](std::function<void()> write) {
                   boost::asio::post(strand, std::move(write));
               }),
      codes_(system.clock, system.random),
      access_(
          devices_, codes_,
          [this](std::optional<std::string_view> token) { return tunnel_.validateToken(token); },
          config.loadSettings().requirePairing, system.clock),
      debugLog_(std::make_unique<DebugLog>(DebugLog::defaultPath())),
      execution_(std::make_unique<SystemExecution>(
          config, system.processes, system.tasks, system.input, system.windows, system.mediaPlayers,
          [log = debugLog_.get()](std::string_view line) { log->log(line); })),
      recording_(std::make_unique<RecordingService>(mainQueue, system.recorder)),
      recordingPreferences_(
          std::make_unique<RecordingPreferences>(RecordingPreferences::defaultFile())),
      cloud_(std::make_shared<CloudSyncService>(config, mainQueue, system.http, system.tasks)),
      positionPusher_(std::make_unique<CloudPositionPusher>(cloud_, system.tasks)),
      cloudSchedule_(std::make_unique<CloudSyncScheduler>(cloud_, config, system.tasks)),
      lanTls_(std::make_unique<LanTls>(mainQueue, config, system.tasks)) {
    config_.setCloudUploader(std::make_shared<CloudSyncUploader>(cloud_, system.tasks));
    config_.setSaveStateListener([this](std::optional<std::string> error) {
        mainQueue_.post([this, error = std::move(error)] { state_.setSaveError(error); });
    });
    // The recording's time limits: a timer on the task pool that hands over to the main queue.
    recording_->setScheduler([&mainQueue, tasks = system.tasks](std::chrono::milliseconds delay,
                                                                std::function<void()> fn) {
        auto timer = std::make_shared<boost::asio::steady_timer>(tasks, delay);
        timer->async_wait([timer, &mainQueue, fn = std::move(fn)](boost::system::error_code ec) {
            if (!ec) {
                mainQueue.post(fn);
            }
        });
    });
    access_.setPairedListener([notifier = notifier_](const PairedDevice& device) {
        if (*notifier) {
            (*notifier)("Device paired",
                        "\"" + visibleText(device.name) + "\" can now use your Quindle deck.");
        }
    });
    codes_.setLockoutListener([notifier = notifier_](const std::string& peer, bool everyone) {
        if (everyone) {
            logLine(
                "Pairing: too many wrong codes; typed codes are withdrawn until a new code is "
                "shown (pairing links still work)");
        } else {
            logLine("Pairing: too many wrong codes from " + peer +
                    "; it is locked out until a new code is shown");
        }
        if (*notifier) {
            (*notifier)("Pairing locked",
                        everyone ? "Too many wrong pairing codes were tried. Scan the QR code, or "
                                   "show a new code to pair a device."
                                 : "Too many wrong pairing codes came from " + peer +
                                       ". Other devices can still pair.");
        }
    });
}

void AppCore::followToken() {
    const auto token = tunnel_.currentToken();
    const std::string current = token ? tokenFingerprint(*token) : std::string();
    if (current == tokenFingerprint_) {
        return;
    }
    const std::string ended = std::exchange(tokenFingerprint_, current);
    if (!ended.empty()) {
        sayDevicesOfEndedToken(ended, token ? "was replaced" : "was withdrawn");
    }
    if (tokenExpiryTimer_) {
        tokenExpiryTimer_->cancel();
    }
    const auto expiry = tunnel_.tokenExpiry();
    if (current.empty() || !expiry) {
        return;
    }
    // The expiry has no event of its own: a timer says it, on the main queue.
    tokenExpiryTimer_ = std::make_unique<boost::asio::steady_timer>(
        system_.tasks, std::chrono::ceil<std::chrono::steady_clock::duration>(
                           *expiry - std::chrono::system_clock::now()));
    tokenExpiryTimer_->async_wait(
        [this, current, alive = std::weak_ptr<bool>(alive_)](const boost::system::error_code& ec) {
            if (ec || alive.expired()) {
                return;
            }
            mainQueue_.post([this, current, alive] {
                if (alive.expired() || tokenFingerprint_ != current ||
                    tunnel_.validateToken(tunnel_.currentToken())) {
                    return;
                }
                tokenFingerprint_.clear();
                sayDevicesOfEndedToken(current, "expired");
            });
        });
}

void AppCore::sayDevicesOfEndedToken(const std::string& fingerprint, const std::string& how) {
    const auto count = devices_.countPairedVia(fingerprint);
    if (count == 0) {
        return;
    }
    const std::string devices = std::to_string(count) + (count == 1 ? " device" : " devices");
    logLine("Remote access: the access token " + how + "; the " + devices + " it paired " +
            (count == 1 ? "stays" : "stay") +
            " paired. `quindle devices revoke --remote` removes them (in the tray app: Settings → "
            "Devices).");
    if (how == "expired" && *notifier_) {
        (*notifier_)("Remote access token expired",
                     "The " + devices +
                         " it paired can still use your deck. Remove them in "
                         "Settings → Devices if they should not.");
    }
}

void AppCore::setNotifier(std::function<void(const std::string&, const std::string&)> notifier) {
    *notifier_ = std::move(notifier);
}

void AppCore::setRequirePairing(bool on) {
    config_.updateSettings([on](AppSettings& settings) { settings.requirePairing = on; });
    access_.setRequirePairing(on);
    logLine(
        on ? "Pairing is required for every device"
           : "Pairing is off: devices on this computer and the local network connect without it");
}

std::vector<std::string> AppCore::pairingAddresses(const std::string& linkSecret) const {
    const int port = listeningPort() != 0 ? listeningPort() : config_.serverPort();
    std::vector<std::string> out;
    for (const auto& address : localIPv4Addresses()) {
        out.push_back("http://" + address + ":" + std::to_string(port) + "/pair#s=" + linkSecret);
    }
    out.push_back("http://localhost:" + std::to_string(port) + "/pair#s=" + linkSecret);
    return out;
}

std::vector<std::string> AppCore::localAddresses() const {
    const int port = listeningPort();
    if (port == 0) {
        return {};
    }
    std::vector<std::string> out;
    for (const auto& address : localIPv4Addresses()) {
        out.push_back("http://" + address + ":" + std::to_string(port) + "/");
    }
    if (out.empty()) {
        out.push_back("http://localhost:" + std::to_string(port) + "/");
    }
    return out;
}

std::vector<std::string> AppCore::otherAddresses() const {
    const int port = listeningPort();
    if (port == 0) {
        return {};
    }
    std::vector<std::string> out;
    for (const auto& entry : phoneAddresses().other) {
        out.push_back("http://" + entry.address + ":" + std::to_string(port) + "/ (" +
                      entry.interfaceName + ")");
    }
    return out;
}

bool AppCore::requestShowPanel() {
    if (!showPanel_) {
        return false;
    }
    mainQueue_.post(showPanel_);
    return true;
}

bool AppCore::requestQuit() {
    if (!quit_) {
        return false;
    }
    mainQueue_.post(quit_);
    return true;
}

std::optional<std::string> AppCore::restartServer() {
    stopServing();
    return start();
}

AppCore::~AppCore() {
    stop();
    // A download or upload may still be under way on the pool; the store and the main queue
    // it would reach go with the shell, after this.
    cloud_->close();
    if (tunnelListener_) {
        tunnel_.removeListener(*tunnelListener_);
    }
    if (tokenExpiryTimer_) {
        tokenExpiryTimer_->cancel();
    }
    // The process-wide store must not keep using the service once the core is gone.
    config_.setCloudUploader(nullptr);
    config_.setSaveStateListener(nullptr);
}

std::optional<std::string> AppCore::start() {
    if (!tunnelListener_) {
        // A new, expired or withdrawn token ends the connections the old one let in.
        tunnelListener_ = tunnel_.addListener([this] {
            access_.notifyChanged();
            followToken();
        });
    }
    startError_.reset();
    if (!upgradeNotice_ && !devices_.fileExisted() && devices_.empty() && deckExistedAtStart_ &&
        access_.requirePairing()) {
        upgradeNotice_ =
            "Quindle now pairs each phone and browser before it can press buttons. Open the "
            "deck's address on your phone and enter the pairing code shown by `quindle pair` "
            "(or Settings → Devices → \"Pair a Phone...\" in the tray app). To trust your "
            "local network as before, set \"requirePairing\": false in settings.json or switch "
            "pairing off in Settings.";
        logLine(*upgradeNotice_);
    }
    devices_.flush();  // the registry exists from now on, so the notice is said once
    // Said at the first start only: restarting the server (Retry, a new port) does not repeat
    // it. The headless shell's notifier prints it as a log line.
    if (const auto notice = std::exchange(secretsNotice_, std::nullopt)) {
        if (*notifier_) {
            (*notifier_)("Keyring", *notice);
        } else {
            logLine("Keyring: " + *notice);
        }
    }

    ServerServices services;
    services.config = &config_;
    services.debugLog = debugLog_.get();
    services.validateToken = [this](std::optional<std::string_view> token) {
        return tunnel_.validateToken(token);
    };
    services.executeAction = [this](Action action) {
        return executeAction(execution_->services(), std::move(action));
    };
    services.testAction = [this](Action action) {
        return executeTestAction(execution_->services(), std::move(action));
    };
    services.onClientCountChanged = [this](std::size_t count) {
        mainQueue_.post([this, count] { state_.setClientCount(count); });
    };
    services.access = &access_;
    services.recording = recording_.get();
    services.recordingPreferences = recordingPreferences_.get();
    services.http = &system_.http;
    services.tasks = system_.tasks;
    services.claudeMessagesUrl = aiMessagesUrl();
    services.positionSync = positionPusher_.get();
    services.cloudSignedIn = [cloud = cloud_] { return cloud->isAuthenticated(); };
    if (!liveStates_) {
        liveStates_ = std::make_unique<LiveStateWiring>(mainQueue_, config_, system_);
    }
    services.liveStates = &liveStates_->hub();
    if (!focus_) {
        focus_ = std::make_unique<FocusWiring>(mainQueue_, config_, system_);
        state_.setFocus(describeFocus(system_.focus));
    }
    services.focus = &focus_->follow();
    if (!heldKeys_) {
        std::function<KeyboardLayout()> layout = system_.keyboardLayout;
        if (!layout) {
            layout = [] { return KeyboardLayout::systemDefault(); };
        }
        heldKeys_ =
            std::make_unique<HeldKeysService>(system_.input, layoutHeldKeyCodes(std::move(layout)));
    }
    services.heldKeys = heldKeys_.get();
    lanTls_->serveWith(services);

    if (!control_) {
        control_ = std::make_unique<ControlServer>(
            *this, ControlServer::defaultSocketPath(config_.directory()));
        control_->start();
    }
    const int port = config_.serverPort();
    server_ = std::make_unique<WebSocketServer>(port, std::move(services));
    try {
        server_->start();
        state_.setServerRunning(true);
        listeningPort_ = server_->boundPort();
        logLine("WebSocket server started on port " + std::to_string(server_->boundPort()));
    } catch (const boost::system::system_error& e) {
        logLine("Failed to start WebSocket server: " + e.code().message());
        server_.reset();
        startError_ =
            "Quindle could not listen on port " + std::to_string(port) + ": " + e.code().message();
        return startError_;
    }
    announcer_ = std::make_unique<LanAnnouncer>(server_->boundPort(), system_.serviceName,
                                                system_.publishers);
    announcer_->publish();
    cloudSchedule_->start();
    return std::nullopt;
}

void AppCore::startInput() {
    InputManager& input = system_.input;
    input.observe([this](const InputStatus& status) {
        mainQueue_.post([this, status] { state_.setInput(status); });
    });
    state_.setAskInputAgain([this] { reselectInput(); });
    state_.setRecheckRecorder([this] { state_.setRecorder(system_.recorder.describe()); });
    input.start();
    state_.setInput(input.status());
    state_.setRecorder(system_.recorder.describe());
}

bool AppCore::recorderReady() {
    return system_.recorder.access() == CaptureAccess::ready;
}

void AppCore::reselectInput() {
    system_.input.reselect();
    state_.setRecorder(system_.recorder.describe());
}

void AppCore::stop() {
    stopServing();
    if (control_) {
        control_->stop();
        control_.reset();
    }
}

void AppCore::stopServing() {
    cloudSchedule_->stop();
    lanTls_->stop();
    if (announcer_) {
        announcer_->unpublish();
        announcer_.reset();
    }
    if (server_) {
        listeningPort_ = 0;
        server_->stop();
        server_.reset();
        state_.setServerRunning(false);
    }
    // No key a phone held stays down once nobody can let it up.
    if (heldKeys_) {
        heldKeys_->releaseAll();
    }
}

std::string AppCore::aiMessagesUrl() {
    const char* url = std::getenv("QUINDLE_CLAUDE_MESSAGES_URL");
    return url != nullptr && url[0] != '\0' ? url : kClaudeMessagesUrl;
}

int AppCore::listeningPort() const {
    return listeningPort_;
}

}  // namespace quindle
