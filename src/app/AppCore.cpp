#include "app/AppCore.h"

#include <cstdlib>

#include "ai/ClaudeService.h"
#include "cloud/CloudPositionPusher.h"
#include "cloud/CloudSyncScheduler.h"
#include "cloud/CloudSyncService.h"
#include "cloud/CloudSyncUploader.h"
#include "execution/MacKeyCodes.h"
#include "execution/ServerExecution.h"
#include "execution/SystemExecution.h"
#include "platform/Log.h"
#include "platform/TaskPool.h"
#include "platform/linux/XRecordInputCapture.h"
#include "recording/RecordingPreferences.h"
#include "remote/LanAnnouncer.h"
#include "recording/RecordingService.h"
#include "server/DebugLog.h"
#include "server/WebSocketServer.h"

namespace quindle {

AppCore::AppCore(MainQueue& mainQueue, ConfigManager& config)
    : mainQueue_(mainQueue),
      config_(config),
      tunnel_(mainQueue),
      debugLog_(std::make_unique<DebugLog>(DebugLog::defaultPath())),
      execution_(std::make_unique<SystemExecution>(
          config, [log = debugLog_.get()](std::string_view line) { log->log(line); })),
      capture_(std::make_unique<XRecordInputCapture>(mainQueue, macKeyCodeForKeysym)),
      recording_(std::make_unique<RecordingService>(mainQueue, *capture_)),
      recordingPreferences_(
          std::make_unique<RecordingPreferences>(RecordingPreferences::defaultFile())),
      cloud_(std::make_shared<CloudSyncService>(config, mainQueue)),
      positionPusher_(std::make_unique<CloudPositionPusher>(cloud_, taskPool().get_executor())),
      cloudSchedule_(
          std::make_unique<CloudSyncScheduler>(cloud_, config, taskPool().get_executor())) {
    config_.setCloudUploader(std::make_shared<CloudSyncUploader>(cloud_, taskPool().get_executor()));
}

AppCore::~AppCore() {
    stop();
    // The process-wide store must not keep using the service once the core is gone.
    config_.setCloudUploader(nullptr);
}

std::optional<std::string> AppCore::start() {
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
    services.recording = recording_.get();
    services.recordingPreferences = recordingPreferences_.get();
    // The provider's address can be pointed elsewhere for end-to-end tests of the web client.
    const char* claudeUrl = std::getenv("QUINDLE_CLAUDE_MESSAGES_URL");
    services.claudeMessagesUrl = claudeUrl != nullptr && claudeUrl[0] != '\0' ? claudeUrl
                                                                             : kClaudeMessagesUrl;
    services.positionSync = positionPusher_.get();
    services.cloudSignedIn = [cloud = cloud_] { return cloud->isAuthenticated(); };

    const int port = config_.serverPort();
    server_ = std::make_unique<WebSocketServer>(port, std::move(services));
    try {
        server_->start();
        state_.setServerRunning(true);
        logLine("WebSocket server started on port " + std::to_string(server_->boundPort()));
    } catch (const boost::system::system_error& e) {
        logLine("Failed to start WebSocket server: " + e.code().message());
        server_.reset();
        startError_ = "Quindle could not listen on port " + std::to_string(port) + ": " +
                      e.code().message();
        return startError_;
    }
    announcer_ = std::make_unique<LanAnnouncer>(port);
    announcer_->publish();
    cloudSchedule_->start();
    return std::nullopt;
}

void AppCore::stop() {
    cloudSchedule_->stop();
    if (announcer_) {
        announcer_->unpublish();
        announcer_.reset();
    }
    if (server_) {
        server_->stop();
        server_.reset();
        state_.setServerRunning(false);
    }
}

int AppCore::listeningPort() const {
    return server_ ? server_->boundPort() : 0;
}

}  // namespace quindle
