#pragma once

#include <boost/json/object.hpp>
#include <optional>
#include <string>

namespace quindle {

/// Base URL of the hosted backend project Quindle syncs with unless settings.json names another.
inline constexpr const char* kDefaultSupabaseUrl = "https://quindlecloudprojects.supabase.co";
/// That project's public anon key (public by design: it only identifies the project).
inline constexpr const char* kDefaultSupabaseAnonKey =
    "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9."
    "eyJpc3MiOiJzdXBhYmFzZSIsInJlZiI6InF1aW5kbGVjbG91ZHByb2plY3RzIiwicm9sZSI6ImFub24iLCJpYXQiOjE3"
    "NjU1ODQwMDAsImV4cCI6MjA4MTE2MDAwMH0.DJ1ToDwlevDCYgq3usFvStzPjdLAKqZDUoVLbtEJfwQ";

/// @brief The application's persistent settings (settings.json). A default-constructed value
/// holds every default, the two backend defaults included.
struct AppSettings {
    int serverPort = 8765;
    std::optional<std::string> claudeApiKey;
    bool launchAtLogin = false;
    bool showNotifications = true;
    /// Every browser must be paired, on this computer and the local network too. Off brings
    /// back the trust-the-local-network admission.
    bool requirePairing = true;
    bool cloudEnabled = false;
    bool autoSyncEnabled = true;
    std::optional<std::string> supabaseUrl = std::string(kDefaultSupabaseUrl);
    std::optional<std::string> supabaseAnonKey = std::string(kDefaultSupabaseAnonKey);
    std::optional<std::string> desktopId;
    std::optional<std::string> pairingCode;
    std::optional<std::string> cloudUserId;
    std::optional<std::string> cloudAccessToken;
    std::optional<std::string> cloudRefreshToken;
    std::optional<std::string> cloudUserEmail;
    /// Members this build does not know, kept in their stored order and written back.
    boost::json::object unknownMembers;
    /// Send keys and clicks through a uinput device (needs write access to /dev/uinput).
    bool useUinput = false;
    /// Record macros from the keyboards and mice under /dev/input where no other recorder sees
    /// input (Wayland); needs read access to them (the input group).
    bool recordFromInputDevices = false;
    /// "lanHttps": "require": other computers on the local network get the deck over https
    /// only (plain http serves them the authority, its instructions and a redirect). The
    /// default, "offer", serves both and suggests securing the phone.
    bool lanHttpsRequired = false;

    bool operator==(const AppSettings&) const = default;
};

}  // namespace quindle
