#pragma once

#include <QDBusConnection>
#include <QString>
#include <cstdint>
#include <functional>

namespace quindle {

/// @brief Sends notifications through the desktop's notification service
/// (org.freedesktop.Notifications on the session bus). GUI thread only.
class DesktopNotifier {
  public:
    /// @param enabled read at every notification (the "Show Notifications" setting).
    /// @param bus the session bus (another one in tests).
    explicit DesktopNotifier(std::function<bool()> enabled,
                             QDBusConnection bus = QDBusConnection::sessionBus());

    /// Shows @p title and @p body; false when notifications are switched off or no service
    /// took it (no session bus, no notification daemon).
    bool notify(const QString& title, const QString& body);

  private:
    std::function<bool()> enabled_;
    QDBusConnection bus_;
};

class AppState;
class CloudSyncService;
class TunnelService;

/// @brief Tells the desktop about the events worth a notification, each once when it happens:
/// remote access became ready, a client connected, cloud sync failed. Main thread only; the
/// services must outlive it.
class ShellNotifications {
  public:
    ShellNotifications(DesktopNotifier& notifier, AppState& appState, TunnelService& tunnel,
                       CloudSyncService& cloud);
    ~ShellNotifications();
    ShellNotifications(const ShellNotifications&) = delete;
    ShellNotifications& operator=(const ShellNotifications&) = delete;

  private:
    DesktopNotifier& notifier_;
    AppState& appState_;
    TunnelService& tunnel_;
    CloudSyncService& cloud_;
    std::uint64_t appStateListener_ = 0;
    std::uint64_t tunnelListener_ = 0;
    std::uint64_t cloudListener_ = 0;
    std::size_t lastClients_ = 0;
    bool hadURL_ = false;
    bool hadError_ = false;
};

}  // namespace quindle
