#pragma once

#include <string>

namespace quindle {

class AppState;
class CloudSyncService;
class ConfigManager;
class HttpClient;
class MainQueue;
class TunnelService;

/// @brief The running services the desktop views read and drive. Owned by the shell; every
/// one outlives the views.
struct ShellServices {
    MainQueue& mainQueue;
    ConfigManager& config;
    AppState& appState;
    TunnelService& tunnel;
    CloudSyncService& cloud;
    HttpClient& http;
    /// The AI provider's Messages endpoint used by the connection test.
    std::string claudeMessagesUrl;
};

}  // namespace quindle
