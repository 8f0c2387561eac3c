#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <memory>
#include <string>

#include "app/gui/ShellServices.h"

namespace quindle {

class AppCore;
class TrayPanel;
class PopupPanel;
class SimpleUpdateDriver;
class Updater;
class UpdateManager;

/// @brief Starts and stops the desktop shell: updater, input permission check, tray icon and
/// popup panel, the core (server and cloud timers), and the local-network announcement.
/// GUI thread only; @p core must outlive it.
class TrayApp : public QObject {
    Q_OBJECT
  public:
    TrayApp(AppCore& core, ShellServices services);
    ~TrayApp() override;

    static TrayApp* shared();

    void start();
    void stop();

    void togglePanel();
    void closePanel();
    PopupPanel* popup() const { return popup_; }
    QSystemTrayIcon* trayIcon() const { return trayIcon_.get(); }

    void checkAndRequestPermissions();
    void recheckPermissions();
    void showAccessibilityPermissionAlert();
    void checkForUpdates();

    /// The scheduled background update checks: the first a minute after start-up, then daily.
    static constexpr int kFirstUpdateCheckMs = 60 * 1000;
    static constexpr int kUpdateCheckIntervalMs = 24 * 60 * 60 * 1000;

  signals:
    /// Emitted each time the popup panel is about to close.
    void panelWillClose();

  private:
    void setUpUpdater();
    /// The server could not listen: an alert says why, offering to quit.
    void showServerFailure(const std::string& failure);
    bool inputAccessGranted();

    AppCore& core_;
    ShellServices services_;
    std::unique_ptr<QSystemTrayIcon> trayIcon_;
    PopupPanel* popup_ = nullptr;
    std::shared_ptr<SimpleUpdateDriver> userDriver_;
    std::shared_ptr<Updater> updater_;
    std::unique_ptr<UpdateManager> updates_;
    QElapsedTimer sinceClosed_;
    QTimer* updateTimer_ = nullptr;
};

}  // namespace quindle
