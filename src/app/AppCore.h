#pragma once

#include <memory>
#include <string>

#include "app/AppState.h"
#include "model/ConfigManager.h"
#include "platform/MainQueue.h"
#include "remote/TunnelService.h"

namespace quindle {

class LanAnnouncer;
class CloudPositionPusher;
class CloudSyncScheduler;
class CloudSyncService;
class DebugLog;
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
    AppCore(MainQueue& mainQueue, ConfigManager& config);
    ~AppCore();
    AppCore(const AppCore&) = delete;
    AppCore& operator=(const AppCore&) = delete;

    /// Starts the server on the configured port ("WebSocket server started on port {port}" or
    /// "Failed to start WebSocket server: {error}"; start-up goes on either way), announces it
    /// on the local network, then starts the launch cloud download and the periodic download.
    void start();
    /// Stops the periodic cloud download, withdraws the announcement and stops the server.
    void stop();

    /// Chooses the input backend and opens it (asking the portal for permission, now that
    /// the user is at the desk); AppState::input() follows its state. Once, after start().
    void startInput();
    /// Probes and opens the input backend again: the portal's dialog once more ("Ask
    /// again"), or another backend after the uinput switch changed.
    void reselectInput();

    AppState& state() { return state_; }
    ConfigManager& config() { return config_; }
    TunnelService& tunnel() { return tunnel_; }
    RecordingService& recording() { return *recording_; }
    CloudSyncService& cloud() { return *cloud_; }
    /// The port the server listens on, or 0 when it is not running.
    int listeningPort() const;
    /// Where AI generation sends its requests: the provider's Messages endpoint, unless
    /// QUINDLE_CLAUDE_MESSAGES_URL points elsewhere (end-to-end tests of the web client).
    static std::string aiMessagesUrl();

private:
    MainQueue& mainQueue_;
    ConfigManager& config_;
    AppState state_;
    TunnelService tunnel_;
    std::unique_ptr<DebugLog> debugLog_;
    std::unique_ptr<SystemExecution> execution_;
    std::unique_ptr<InputCapture> capture_;
    std::unique_ptr<RecordingService> recording_;
    std::unique_ptr<RecordingPreferences> recordingPreferences_;
    std::shared_ptr<CloudSyncService> cloud_;
    std::unique_ptr<CloudPositionPusher> positionPusher_;
    std::unique_ptr<CloudSyncScheduler> cloudSchedule_;
    std::unique_ptr<WebSocketServer> server_;
    std::unique_ptr<LanAnnouncer> announcer_;
};

}  // namespace quindle
