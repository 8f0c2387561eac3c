#pragma once

#include <QLabel>
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/AppState.h"
#include "app/gui/DesktopOpen.h"
#include "app/gui/PlainErrors.h"
#include "app/gui/ShellServices.h"
#include "model/Profile.h"

class QProgressBar;
class QStackedWidget;
class QVBoxLayout;

namespace quindle {

class ConnectPhoneView;
class MenuActionButton;
class NoticeRow;

/// @brief The popup panel's content: server, clients and cloud status, how to connect a phone
/// (addresses and a pairing QR code), the profiles, and the commands (cloud sign-in and sync,
/// remote access, web dashboard, updates, settings, quit). Remote access's QR code and the
/// cloud sign-in open as pages inside the panel. Failures show as rows with their remedy.
/// Redraws whenever AppState, the tunnel or the cloud account change.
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
        /// Unset when updates come from the package manager: the command is left out.
        std::function<void()> checkForUpdates;
        /// How addresses and folders are opened; unset: the desktop's handler (xdg-open).
        UrlOpener openUrl;
        /// Why the server does not listen (e.g. its port is taken); nothing while it runs.
        std::function<std::optional<std::string>()> serverError;
        /// Starts the server again ("Retry"); the new failure, if any.
        std::function<std::optional<std::string>()> retryServer;
        /// The port the server listens on, 0 when it does not.
        std::function<int()> listeningPort;
    };

    TrayPanel(ShellServices services, Commands commands, QWidget* parent = nullptr);
    ~TrayPanel() override;

    /// Reloads the profiles and shows a fresh pairing code; called each time the panel is
    /// shown.
    void panelShown();
    /// Goes back from the QR and sign-in pages; called when the panel closes.
    void panelWillClose();

    bool showRemoteQR() const;
    bool showCloudLogin() const;
    void setShowRemoteQR(bool show);
    void setShowCloudLogin(bool show);
    QWidget* remoteQRPanel() const { return remoteQRPanel_; }
    /// Goes back from the QR or sign-in page to the main page; false when that is shown.
    bool goBack();
    QWidget* cloudLoginPanel() const { return cloudLoginPanel_; }

  private:
    /// Before the access token is replaced or withdrawn: when it paired devices, asks whether
    /// they go too (and removes them if so). False when the user cancels.
    bool confirmTokenEnd(const QString& title, const QString& action);
    void build();
    /// The main page, one section after the other with a divider between them.
    QWidget* buildMainPage();
    /// The logo, the name and the server's status dot.
    void addHeader(QWidget* page, QVBoxLayout* layout);
    /// Server, clients, cloud and input, with what to do when one of them fails.
    void addStatusRows(QWidget* page, QVBoxLayout* layout);
    /// Connecting a phone on the local network: what most people open the panel for.
    void addConnectPhone(QWidget* page, QVBoxLayout* layout);
    /// The profiles of the deck (filled in by reloadProfiles).
    void addProfiles(QWidget* page, QVBoxLayout* layout);
    /// Cloud sync and the account.
    void addCloudCommands(QWidget* page, QVBoxLayout* layout);
    /// Remote access: its QR code and token, the tunnel tool's download, and its errors.
    void addRemoteAccess(QWidget* page, QVBoxLayout* layout);
    /// The dashboard, updates, settings and quit.
    void addAppCommands(QWidget* page, QVBoxLayout* layout);
    void refresh();
    void refreshRemote();
    void reloadProfiles();
    void syncFromCloud(bool logFailure);
    void enableRemoteAccess();
    void downloadTool();
    void startTunnelAndShowQR();
    void openWebDashboard();
    void checkForUpdates();
    void openSettings();
    /// Puts @p content on a page of its own under a "Back" row and shows it.
    QWidget* openPage(QWidget* content, const char* name);
    void closePage(QPointer<QWidget>& page);
    int portInUse() const;

    ShellServices services_;
    Commands commands_;
    std::vector<Profile> profiles_;
    std::uint64_t tunnelListener_ = 0;
    std::uint64_t cloudListener_ = 0;
    /// The user agreed to download the tunnel tool; a retry does not ask again.
    bool downloadAgreed_ = false;
    std::optional<PlainError> downloadFailure_;

    QStackedWidget* pages_ = nullptr;
    QWidget* mainPage_ = nullptr;
    QLabel* statusDot_ = nullptr;
    AppState::ListenerId appStateListener_ = 0;
    QLabel* serverValue_ = nullptr;
    QLabel* clientsValue_ = nullptr;
    QLabel* cloudValue_ = nullptr;
    QLabel* saveError_ = nullptr;
    QLabel* inputValue_ = nullptr;
    NoticeRow* serverNotice_ = nullptr;
    ConnectPhoneView* connectPhone_ = nullptr;
    MenuActionButton* askInputButton_ = nullptr;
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
    NoticeRow* consentRow_ = nullptr;
    QWidget* downloadingRow_ = nullptr;
    QLabel* downloadingText_ = nullptr;
    QProgressBar* downloadProgress_ = nullptr;
    NoticeRow* remoteNotice_ = nullptr;
    MenuActionButton* enableRemoteButton_ = nullptr;
    MenuActionButton* updatesButton_ = nullptr;
    NoticeRow* openNotice_ = nullptr;
    QPointer<QWidget> remoteQRPanel_;
    QPointer<QWidget> cloudLoginPanel_;
};

}  // namespace quindle
