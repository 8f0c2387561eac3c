#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quindle {

class AppState;
class CloudSyncService;
class ConfigManager;
class HttpClient;
class MainQueue;
class PairedDevices;
class PairingCodes;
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
    /// The task pool, where the views' network and file work runs.
    boost::asio::any_io_executor tasks;
    /// The AI provider's Messages endpoint used by the connection test.
    std::string claudeMessagesUrl;
    /// Pairing: the devices, the codes, the switch and the addresses a code is opened at.
    /// Absent in views built without a running core (some tests).
    PairedDevices* devices = nullptr;
    PairingCodes* pairingCodes = nullptr;
    std::function<bool()> requirePairing = {};
    std::function<void(bool)> setRequirePairing = {};
    std::function<std::vector<std::string>(const std::string&)> pairingAddresses = {};
    /// "http://<address>:<port>/" of the port in use (local network first); empty while the
    /// server does not listen.
    std::function<std::vector<std::string>()> localAddresses = {};
    /// AppCore::otherAddresses: bridges, containers and tunnels, listed but never in a QR code.
    std::function<std::vector<std::string>()> otherAddresses = {};
    /// https on the local network: the address a pairing QR code opens while https is required
    /// (LanTls::secureAddress) and the authority's fingerprint for reading. Absent without a core.
    std::function<std::string(const std::vector<std::string>&)> secureAddress = {};
    std::function<std::string()> authorityFingerprint = {};
    /// The port the server listens on (0: not listening), and a restart of the server on the
    /// port now configured (the reason when it cannot listen). Absent without a core.
    std::function<int()> listeningPort = {};
    std::function<std::optional<std::string>()> restartServer = {};
};

}  // namespace quindle
