#pragma once

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/AppState.h"
#include "app/LiveStateWiring.h"
#include "app/SystemServices.h"
#include "model/ConfigManager.h"
#include "platform/MainQueue.h"
#include "remote/PairedDevices.h"
#include "remote/PairingCodes.h"
#include "remote/TunnelService.h"
#include "server/AccessControl.h"

namespace quindle {

class LanAnnouncer;
class LanTls;
class CloudPositionPusher;
class CloudSyncScheduler;
class CloudSyncService;
class ControlServer;
class DebugLog;
class FocusWiring;
class HeldKeysService;
class InputCapture;
class RecordingPreferences;
class RecordingService;
class SystemExecution;
class WebSocketServer;

/// @brief The running core of Quindle, shared by the headless shell and the desktop shell:
/// the server with everything its messages use, remote access and recording.
///
/// Lives on the main thread; start() and stop() are called there once each. Observable state
/// (AppState, the tunnel's token, the recording) changes on the main queue.
class AppCore {
  public:
    /// @param system  the computer's parts, from the composition root (LinuxSystem) or a
    ///                test's fakes; they must outlive the core. The settings' secrets are read
    ///                from system.secrets here, blocking the constructor (at start-up, on the
    ///                main thread, before any service reads a secret).
    AppCore(MainQueue& mainQueue, ConfigManager& config, const SystemServices& system);
    ~AppCore();
    AppCore(const AppCore&) = delete;
    AppCore& operator=(const AppCore&) = delete;

    /// Opens the control socket (once: it stays open across server restarts), then starts
    /// the server on the configured port ("WebSocket server started on port {port}"),
    /// announces it on the local network, then starts the launch cloud download and the
    /// periodic download. When the server cannot listen it prints "Failed to start WebSocket
    /// server: {error}", starts nothing else and returns the reason (startError() keeps it):
    /// the shell must say so rather than report a start-up that did not happen. The control
    /// socket stays open then, so a second launch finds this instance and its panel (with
    /// the error and Retry) instead of starting another one.
    [[nodiscard]] std::optional<std::string> start();
    /// Stops everything start() started, the control socket too.
    void stop();
    /// Stops the periodic cloud download, the announcement and the server, then starts them
    /// again on the port now configured (Retry, or after the port setting changed).
    [[nodiscard]] std::optional<std::string> restartServer();

    /// Chooses the input backend and opens it (asking the portal for permission, now that
    /// the user is at the desk); AppState::input() follows its state. Once, after start().
    void startInput();
    /// Probes and opens the input backend again: the portal's dialog once more ("Ask
    /// again"), or another backend after the uinput switch changed.
    void reselectInput();

    AppState& state() { return state_; }
    /// Whether the session's recorder can record now (main thread).
    bool recorderReady();
    ConfigManager& config() { return config_; }
    TunnelService& tunnel() { return tunnel_; }
    RecordingService& recording() { return *recording_; }
    CloudSyncService& cloud() { return *cloud_; }
    /// The port the server listens on, or 0 when it is not running (any thread: the control
    /// socket's thread reports it).
    int listeningPort() const;
    /// Where AI generation sends its requests: the provider's Messages endpoint, unless
    /// QUINDLE_CLAUDE_MESSAGES_URL points elsewhere (end-to-end tests of the web client).
    static std::string aiMessagesUrl();

    PairedDevices& devices() { return devices_; }
    PairingCodes& pairingCodes() { return codes_; }
    AccessControl& access() { return access_; }
    /// Saves the setting and applies it at once (switching it on closes the connections
    /// that came in without a credential).
    void setRequirePairing(bool on);

    /// The pairing links a phone on the local network opens to pair with a code's one-time
    /// @p linkSecret (the LAN addresses first, then localhost):
    /// "http://<address>:<port>/pair#s=<linkSecret>". The secret is in the fragment, so it
    /// reaches neither a log nor a Referer.
    std::vector<std::string> pairingAddresses(const std::string& linkSecret) const;
    /// "http://<address>:<port>/" for the port the server listens on: the local-network
    /// addresses, or localhost when there are none; empty while the server does not listen.
    std::vector<std::string> localAddresses() const;
    /// "http://<address>:<port>/ (<interface>)" for the addresses of bridges, containers,
    /// virtual machines and tunnels, which phones are not offered first; empty while the
    /// server does not listen.
    std::vector<std::string> otherAddresses() const;

    /// Which shell runs this core, as the control socket tells a second launch: "tray" or
    /// "headless" (the default).
    void setShellName(std::string name) { shellName_ = std::move(name); }
    const std::string& shellName() const { return shellName_; }
    /// What a second launch's "show" request does (the tray opens its panel) and what a
    /// "quit" request does (the shell ends in order). Both run on the main queue.
    void setShowPanelHandler(std::function<void()> handler) { showPanel_ = std::move(handler); }
    void setQuitHandler(std::function<void()> handler) { quit_ = std::move(handler); }
    /// Posts the handler to the main queue; false when there is none. Any thread.
    bool requestShowPanel();
    bool requestQuit();

    /// Set once at start() on the first start after an upgrade that finds a deck but no
    /// paired device: what the shells say once about pairing.
    const std::optional<std::string>& upgradeNotice() const { return upgradeNotice_; }

    /// Where desktop notifications go (title, body); any thread. The headless shell prints.
    void setNotifier(std::function<void(const std::string&, const std::string&)> notifier);
    /// TLS on the local network: the authority's fingerprint, what the certificate covers.
    const LanTls& lanTls() const { return *lanTls_; }
    LanTls& lanTls() { return *lanTls_; }
    /// Why the server could not listen, e.g. "Port 8765 is in use: Address already in use".
    const std::optional<std::string>& startError() const { return startError_; }

  private:
    void stopServing();
    /// Main queue: after every tunnel change, says once when a token that paired devices was
    /// replaced, withdrawn or expired, since those devices stay paired.
    void followToken();
    void sayDevicesOfEndedToken(const std::string& fingerprint, const std::string& how);

    MainQueue& mainQueue_;
    ConfigManager& config_;
    const SystemServices& system_;
    /// A deck was there before this start wrote one (an upgrade, not a first start).
    bool deckExistedAtStart_;
    // Before every member that reads the settings, so that they find the secrets loaded.
    std::optional<std::string> secretsNotice_;  // said at the first start, then cleared
    AppState state_;
    TunnelService tunnel_;
    PairedDevices devices_;
    PairingCodes codes_;
    AccessControl access_;
    std::optional<TunnelService::ListenerId> tunnelListener_;
    std::string tokenFingerprint_;  // main queue: the token the tunnel last published
    std::unique_ptr<boost::asio::steady_timer> tokenExpiryTimer_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::optional<std::string> upgradeNotice_;
    std::shared_ptr<std::function<void(const std::string&, const std::string&)>> notifier_ =
        std::make_shared<std::function<void(const std::string&, const std::string&)>>();
    std::unique_ptr<DebugLog> debugLog_;
    std::unique_ptr<SystemExecution> execution_;
    std::unique_ptr<RecordingService> recording_;
    std::unique_ptr<RecordingPreferences> recordingPreferences_;
    std::shared_ptr<CloudSyncService> cloud_;
    std::unique_ptr<CloudPositionPusher> positionPusher_;
    std::unique_ptr<CloudSyncScheduler> cloudSchedule_;
    std::unique_ptr<LiveStateWiring> liveStates_;  // outlives the server that uses it
    std::unique_ptr<FocusWiring> focus_;           // the same
    std::unique_ptr<HeldKeysService> heldKeys_;    // outlives the server; lets keys up when gone
    std::unique_ptr<WebSocketServer> server_;
    std::unique_ptr<LanAnnouncer> announcer_;
    std::unique_ptr<LanTls> lanTls_;
    std::unique_ptr<ControlServer> control_;
    std::atomic<int> listeningPort_{0};
    std::optional<std::string> startError_;
    std::string shellName_ = "headless";
    std::function<void()> showPanel_;
    std::function<void()> quit_;
};

}  // namespace quindle
