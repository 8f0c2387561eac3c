#pragma once

#include <QLabel>
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/gui/ShellServices.h"
#include "model/Profile.h"

class QProgressBar;
class QVBoxLayout;

namespace quindle {

class MenuActionButton;

/// @brief The popup panel's content: server, clients and cloud status, the profiles, and the
/// commands (cloud sign-in and sync, remote access with its QR panel, web dashboard, updates,
/// settings, quit). Redraws whenever AppState, the tunnel or the cloud account change.
///
/// GUI thread only; @p services must outlive the view.
class TrayPanel : public QWidget {
    Q_OBJECT
  public:
    /// What the panel asks of the shell around it.
    struct Commands {
        std::function<void()> onQuit;
        std::function<bool()> serverStatus;
        std::function<int()> connectedClients;
        std::function<void()> closePanel;
        std::function<void()> showSettings;
        std::function<void()> checkForUpdates;
        std::function<void(const QUrl&)> openUrl;
    };

    TrayPanel(ShellServices services, Commands commands, QWidget* parent = nullptr);
    ~TrayPanel() override;

    /// Reloads the profiles; called each time the panel is shown.
    void panelShown();
    /// Closes the QR and sign-in panels; called when the panel closes.
    void panelWillClose();

    bool showRemoteQR() const;
    bool showCloudLogin() const;
    void setShowRemoteQR(bool show);
    void setShowCloudLogin(bool show);
    QWidget* remoteQRPanel() const { return remoteQRPanel_; }
    QWidget* cloudLoginPanel() const { return cloudLoginPanel_; }

    /// How long after starting the tunnel the QR panel opens by itself.
    static constexpr int kRemoteQRDelayMs = 3000;

  private:
    void build();
    void refresh();
    void reloadProfiles();
    void syncFromCloud(bool logFailure);
    void enableRemoteAccess();
    void startTunnelAndShowQR();
    void openWebDashboard();
    void checkForUpdates();
    void openSettings();
    QWidget* placeSubPanel(QWidget* content);

    ShellServices services_;
    Commands commands_;
    std::vector<Profile> profiles_;
    std::uint64_t tunnelListener_ = 0;
    std::uint64_t cloudListener_ = 0;

    QLabel* statusDot_ = nullptr;
    QLabel* serverValue_ = nullptr;
    QLabel* clientsValue_ = nullptr;
    QLabel* cloudValue_ = nullptr;
    QWidget* profileList_ = nullptr;
    QVBoxLayout* profileLayout_ = nullptr;
    QLabel* noProfiles_ = nullptr;
    MenuActionButton* syncButton_ = nullptr;
    QWidget* accountRow_ = nullptr;
    QLabel* accountEmail_ = nullptr;
    MenuActionButton* signInButton_ = nullptr;
    MenuActionButton* remoteQRButton_ = nullptr;
    MenuActionButton* regenerateButton_ = nullptr;
    MenuActionButton* stopRemoteButton_ = nullptr;
    QWidget* downloadingRow_ = nullptr;
    MenuActionButton* enableRemoteButton_ = nullptr;
    QPointer<QWidget> remoteQRPanel_;
    QPointer<QWidget> cloudLoginPanel_;
};

}  // namespace quindle
