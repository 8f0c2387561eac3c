#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QSystemTrayIcon>
#include <QTimer>
#include <memory>
#include <string>

#include "app/gui/ShellServices.h"

namespace quindle {

class AppCore;
class DesktopNotifier;
class ShellNotifications;
class PopupPanel;
class SettingsWindowController;
class SimpleUpdateDriver;
class Updater;
class UpdateManager;

/// @brief Where the panel opens: under (or, for a tray at the bottom, over) the tray icon's
/// @p anchor, or at @p cursor when the tray reports no icon geometry (StatusNotifierItem
/// hosts); always inside @p area.
QPoint panelTopLeft(const QRect& anchor, const QPoint& cursor, const QSize& panel,
                    const QRect& area);

/// @brief The tray icon's tooltip: whether the server runs, on which port, and how many
/// clients are connected; or that it stopped because @p configuredPort was not available.
QString trayToolTip(bool running, int listeningPort, std::size_t clients, bool startFailed,
                    int configuredPort);

/// @brief Starts and stops the desktop shell: updater, tray icon and popup panel, the core
/// (server and cloud timers), the local-network announcement and desktop notifications.
/// GUI thread only; @p core must outlive it.
class TrayApp : public QObject {
    Q_OBJECT
  public:
    TrayApp(AppCore& core, ShellServices services);
    ~TrayApp() override;

    void start();
    void stop();

    void togglePanel();
    /// Opens the panel (a second launch asks for it through the control socket).
    void showPanel();
    void closePanel();
    PopupPanel* popup() const { return popup_; }
    QSystemTrayIcon* trayIcon() const { return trayIcon_.get(); }

    void checkForUpdates();
    /// Whether this build checks a feed for updates; false when they come from the package
    /// manager (the commands are then left out).
    bool checksForUpdates() const;
    /// An installed update asked for a relaunch: the shell starts the new executable once this
    /// instance has stopped (started earlier, it would find this one still running and leave).
    bool relaunchWanted() const { return relaunchWanted_; }

    /// The scheduled background update checks: the first a minute after start-up, then daily.
    static constexpr int kFirstUpdateCheckMs = 60 * 1000;
    static constexpr int kUpdateCheckIntervalMs = 24 * 60 * 60 * 1000;

  signals:
    /// Emitted each time the popup panel is about to close.
    void panelWillClose();

  private:
    bool relaunchWanted_ = false;
    void setUpUpdater();
    /// A notice (not a dialog) naming what cannot work without input access, and what still
    /// works.
    void reportInputAccess();
    void updateToolTip();
    std::optional<std::string> restartServer();

    AppCore& core_;
    ShellServices services_;
    std::unique_ptr<QSystemTrayIcon> trayIcon_;
    PopupPanel* popup_ = nullptr;
    std::unique_ptr<SettingsWindowController> settings_;
    std::unique_ptr<DesktopNotifier> notifier_;
    std::unique_ptr<ShellNotifications> events_;
    std::shared_ptr<SimpleUpdateDriver> userDriver_;
    std::shared_ptr<Updater> updater_;
    std::unique_ptr<UpdateManager> updates_;
    QElapsedTimer sinceClosed_;
    QTimer* updateTimer_ = nullptr;
    std::uint64_t appStateListener_ = 0;
};

}  // namespace quindle
