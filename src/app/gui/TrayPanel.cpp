#include "app/gui/TrayPanel.h"

#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "app/AppState.h"
#include "app/TaskSpawn.h"
#include "app/gui/CloudLoginView.h"
#include "app/gui/MenuActionButton.h"
#include "app/gui/QRCodeView.h"
#include "app/gui/Symbols.h"
#include "cloud/CloudSyncService.h"
#include "model/ConfigManager.h"
#include "platform/Log.h"
#include "remote/PairingCodes.h"
#include "remote/TunnelService.h"

namespace quindle {
namespace {

const QColor kGreen(52, 168, 83);
const QColor kRed(220, 53, 69);
const QColor kOrange(230, 126, 34);

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

QLabel* smallLabel(const QString& text, int points, QWidget* parent, bool secondary = false) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPointSize(points);
    label->setFont(font);
    if (secondary) {
        label->setStyleSheet(QStringLiteral("color: palette(mid);"));
    }
    return label;
}

void setColouredText(QLabel* label, const QString& text, const QColor& colour) {
    label->setText(text);
    label->setStyleSheet(colour.isValid() ? QStringLiteral("color: %1;").arg(colour.name())
                                          : QStringLiteral("color: palette(mid);"));
}

QWidget* statusRow(const QString& symbol, const QString& title, QLabel* value, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* icon = new QLabel(row);
    icon->setPixmap(symbolIcon(symbol).pixmap(14, 14));
    layout->addWidget(icon);
    layout->addWidget(smallLabel(title, 9, row));
    layout->addStretch();
    value->setParent(row);
    layout->addWidget(value);
    return row;
}

}  // namespace

TrayPanel::TrayPanel(ShellServices services, Commands commands, QWidget* parent)
    : QWidget(parent), services_(std::move(services)), commands_(std::move(commands)) {
    setObjectName(QStringLiteral("TrayPanel"));
    build();
    QPointer<TrayPanel> self(this);
    appStateListener_ = services_.appState.observe([self] {
        if (self) {
            self->refresh();
        }
    });
    tunnelListener_ = services_.tunnel.addListener([this] { refresh(); });
    cloudListener_ = services_.cloud.addListener([self] {
        if (self) {
            self->refresh();
        }
    });
    refresh();
}

TrayPanel::~TrayPanel() {
    services_.appState.removeObserver(appStateListener_);
    services_.tunnel.removeListener(tunnelListener_);
    services_.cloud.removeListener(cloudListener_);
    delete remoteQRPanel_.data();
    delete cloudLoginPanel_.data();
}

void TrayPanel::build() {
    setFixedWidth(280);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // 1. Header.
    auto* header = new QWidget(this);
    header->setAutoFillBackground(true);
    auto* headerLayout = new QHBoxLayout(header);
    auto* logo = new QLabel(header);
    logo->setPixmap(quindleLogo().pixmap(24, 24));
    headerLayout->addWidget(logo);
    auto* title = new QLabel(QStringLiteral("Quindle"), header);
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    headerLayout->addWidget(title);
    headerLayout->addStretch();
    statusDot_ = new QLabel(header);
    statusDot_->setObjectName(QStringLiteral("statusDot"));
    statusDot_->setFixedSize(8, 8);
    headerLayout->addWidget(statusDot_);
    layout->addWidget(header);
    layout->addWidget(divider(this));

    // 3. Status rows.
    auto* status = new QWidget(this);
    auto* statusLayout = new QVBoxLayout(status);
    statusLayout->setSpacing(8);
    serverValue_ = smallLabel({}, 9, status);
    serverValue_->setObjectName(QStringLiteral("serverStatus"));
    clientsValue_ = smallLabel({}, 9, status, true);
    clientsValue_->setObjectName(QStringLiteral("connectedClients"));
    cloudValue_ = smallLabel({}, 9, status);
    cloudValue_->setObjectName(QStringLiteral("cloudStatus"));
    statusLayout->addWidget(statusRow("network", "Server Status", serverValue_, status));
    statusLayout->addWidget(
        statusRow("iphone.and.arrow.forward", "Connected Clients", clientsValue_, status));
    statusLayout->addWidget(statusRow("cloud", "Cloud Sync", cloudValue_, status));
    inputValue_ = smallLabel({}, 9, status);
    inputValue_->setObjectName(QStringLiteral("inputStatus"));
    statusLayout->addWidget(statusRow("keyboard", "Input", inputValue_, status));
    // Shown only while the deck cannot be written to disk.
    saveError_ = smallLabel({}, 8, status);
    saveError_->setObjectName(QStringLiteral("saveError"));
    saveError_->setWordWrap(true);
    saveError_->setVisible(false);
    statusLayout->addWidget(saveError_);
    layout->addWidget(status);
    askInputButton_ = new MenuActionButton("arrow.triangle.2.circlepath", "Ask again", {},
                                           [this] { services_.appState.askInputAgain(); }, this);
    askInputButton_->setObjectName(QStringLiteral("askInputAgain"));
    layout->addWidget(askInputButton_);
    layout->addWidget(divider(this));

    // 5. Profiles.
    profileList_ = new QWidget(this);
    profileLayout_ = new QVBoxLayout(profileList_);
    auto* profilesTitle = smallLabel(QStringLiteral("PROFILES"), 7, profileList_, true);
    QFont semibold = profilesTitle->font();
    semibold.setWeight(QFont::DemiBold);
    profilesTitle->setFont(semibold);
    profileLayout_->addWidget(profilesTitle);
    noProfiles_ = smallLabel(QStringLiteral("No profiles configured"), 8, profileList_, true);
    noProfiles_->setObjectName(QStringLiteral("noProfiles"));
    profileLayout_->addWidget(noProfiles_);
    layout->addWidget(profileList_);
    layout->addWidget(divider(this));

    // 7. Cloud commands.
    syncButton_ = new MenuActionButton("arrow.triangle.2.circlepath", "Sync from Cloud", {},
                                       [this] { syncFromCloud(true); }, this);
    syncButton_->setObjectName(QStringLiteral("syncButton"));
    layout->addWidget(syncButton_);
    accountRow_ = new QWidget(this);
    auto* accountLayout = new QHBoxLayout(accountRow_);
    accountLayout->setContentsMargins(12, 2, 12, 2);
    auto* person = new QLabel(accountRow_);
    person->setPixmap(symbolIcon("person.circle").pixmap(16, 16));
    person->setFixedWidth(20);
    accountLayout->addWidget(person);
    accountEmail_ = smallLabel({}, 8, accountRow_);
    accountEmail_->setObjectName(QStringLiteral("accountEmail"));
    accountLayout->addWidget(accountEmail_);
    accountLayout->addStretch();
    auto* signOut = new QPushButton(QStringLiteral("Sign out"), accountRow_);
    signOut->setObjectName(QStringLiteral("signOutButton"));
    signOut->setFlat(true);
    signOut->setStyleSheet(QStringLiteral("font-size: 7pt; color: palette(mid);"));
    connect(signOut, &QPushButton::clicked, this, [this] { services_.cloud.signOut(); });
    accountLayout->addWidget(signOut);
    layout->addWidget(accountRow_);
    signInButton_ = new MenuActionButton("cloud", "Sign in to Cloud", {},
                                         [this] { setShowCloudLogin(true); }, this);
    signInButton_->setObjectName(QStringLiteral("signInButton"));
    layout->addWidget(signInButton_);
    layout->addSpacing(4);
    layout->addWidget(divider(this));
    layout->addSpacing(4);

    // 9. Remote access.
    remoteQRButton_ = new MenuActionButton("qrcode.viewfinder", "Remote Access QR", {},
                                           [this] { setShowRemoteQR(true); }, this);
    remoteQRButton_->setObjectName(QStringLiteral("remoteQRButton"));
    regenerateButton_ = new MenuActionButton("arrow.triangle.2.circlepath", "Regenerate Token", {},
                                             [this] {
                                                 services_.tunnel.regenerateToken();
                                                 setShowRemoteQR(true);
                                             },
                                             this);
    regenerateButton_->setObjectName(QStringLiteral("regenerateButton"));
    stopRemoteButton_ = new MenuActionButton("xmark.circle", "Stop Remote Access", kOrange,
                                             [this] { services_.tunnel.stopTunnel(); }, this);
    stopRemoteButton_->setObjectName(QStringLiteral("stopRemoteButton"));
    downloadingRow_ = new QWidget(this);
    downloadingRow_->setObjectName(QStringLiteral("downloadingRow"));
    auto* downloadingLayout = new QHBoxLayout(downloadingRow_);
    downloadingLayout->setContentsMargins(12, 6, 12, 6);
    auto* spinner = new QProgressBar(downloadingRow_);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(20, 8);
    downloadingLayout->addWidget(spinner);
    downloadingLayout->addWidget(smallLabel(QStringLiteral("Downloading cloudflared..."), 9,
                                            downloadingRow_));
    downloadingLayout->addStretch();
    enableRemoteButton_ = new MenuActionButton("globe", "Enable Remote Access", {},
                                               [this] { enableRemoteAccess(); }, this);
    enableRemoteButton_->setObjectName(QStringLiteral("enableRemoteButton"));
    for (QWidget* w : {static_cast<QWidget*>(remoteQRButton_), static_cast<QWidget*>(regenerateButton_),
                       static_cast<QWidget*>(stopRemoteButton_), downloadingRow_,
                       static_cast<QWidget*>(enableRemoteButton_)}) {
        layout->addWidget(w);
    }
    layout->addSpacing(4);
    layout->addWidget(divider(this));
    layout->addSpacing(4);

    // 11. Application commands.
    auto* dashboard = new MenuActionButton("safari", "Open Web Dashboard", {},
                                           [this] { openWebDashboard(); }, this);
    dashboard->setObjectName(QStringLiteral("dashboardButton"));
    auto* updates = new MenuActionButton("arrow.down.circle", "Check for Updates...", {},
                                         [this] { checkForUpdates(); }, this);
    updates->setObjectName(QStringLiteral("updatesButton"));
    auto* settings = new MenuActionButton("gear", "Settings...", {}, [this] { openSettings(); },
                                          this);
    settings->setObjectName(QStringLiteral("settingsButton"));
    auto* quit = new MenuActionButton("power", "Quit Quindle", kRed,
                                      [this] {
                                          if (commands_.onQuit) {
                                              commands_.onQuit();
                                          }
                                      },
                                      this);
    quit->setObjectName(QStringLiteral("quitButton"));
    for (QWidget* w : {static_cast<QWidget*>(dashboard), static_cast<QWidget*>(updates),
                       static_cast<QWidget*>(settings), static_cast<QWidget*>(quit)}) {
        layout->addWidget(w);
    }
    layout->addStretch();
}

void TrayPanel::refresh() {
    const bool running = commands_.serverStatus ? commands_.serverStatus() : false;
    statusDot_->setProperty("connected", running);
    statusDot_->setStyleSheet(QStringLiteral("background: %1; border-radius: 4px;")
                                  .arg((running ? kGreen : kRed).name()));
    setColouredText(serverValue_, running ? QStringLiteral("Running") : QStringLiteral("Stopped"),
                    running ? kGreen : kRed);
    clientsValue_->setText(
        QString::number(commands_.connectedClients ? commands_.connectedClients() : 0));
    if (const auto& error = services_.appState.saveError()) {
        setColouredText(saveError_,
                        QString::fromStdString(*error) +
                            QStringLiteral(". Changes are kept until Quindle quits."),
                        kRed);
        saveError_->setVisible(true);
    } else {
        saveError_->setVisible(false);
    }

    // Backend and state; the reason, when there is one, in the tooltip.
    const InputStatus& input = services_.appState.input();
    // The macro recorder, once the core has looked, on a line of its own.
    const std::string& recorder = services_.appState.recorder();
    const QString recording =
        recorder.empty() ? QString()
                         : QStringLiteral("\nRecording: ") + QString::fromStdString(recorder);
    setColouredText(inputValue_,
                    QStringLiteral("%1: %2").arg(QString::fromStdString(backendName(input.backend)),
                                                 QString::fromStdString(stateName(input.state))) +
                        recording,
                    input.state == InputState::ready     ? kGreen
                    : input.state == InputState::limited ? kOrange
                                                         : kRed);
    inputValue_->setToolTip(QString::fromStdString(describe(input)) + recording);
    // Only the portal asks; for the rest, the General tab has the switch and the button.
    askInputButton_->setVisible(input.state == InputState::permissionRefused ||
                                input.state == InputState::waitingForPermission);

    const CloudSyncState cloud = services_.cloud.state();
    cloudValue_->setToolTip(cloud.error ? QString::fromStdString(*cloud.error) : QString());
    if (cloud.isAuthenticated && cloud.error) {
        setColouredText(cloudValue_, QStringLiteral("Sync failed"), kRed);
    } else if (cloud.isAuthenticated) {
        setColouredText(cloudValue_, QStringLiteral("Connected"), kGreen);
    } else {
        setColouredText(cloudValue_, QStringLiteral("Not signed in"), QColor());
    }
    syncButton_->setTitle(cloud.isSyncing ? QStringLiteral("Syncing...")
                                          : QStringLiteral("Sync from Cloud"));
    syncButton_->setVisible(cloud.isAuthenticated);
    accountRow_->setVisible(cloud.isAuthenticated);
    accountEmail_->setText(cloud.userEmail ? QString::fromStdString(*cloud.userEmail)
                                           : QStringLiteral("Signed in"));
    signInButton_->setVisible(!cloud.isAuthenticated);

    const bool tunnelRunning = services_.tunnel.isRunning();
    const bool downloading = !tunnelRunning && services_.tunnel.isDownloading();
    remoteQRButton_->setVisible(tunnelRunning);
    regenerateButton_->setVisible(tunnelRunning);
    stopRemoteButton_->setVisible(tunnelRunning);
    downloadingRow_->setVisible(downloading);
    enableRemoteButton_->setVisible(!tunnelRunning && !downloading);
}

void TrayPanel::reloadProfiles() {
    profiles_ = services_.config.loadProfiles();
    // Rows are plain labels, so they can go at once; the title and the empty note stay.
    while (profileLayout_->count() > 2) {
        auto* item = profileLayout_->takeAt(2);
        delete item->widget();
        delete item;
    }
    noProfiles_->setVisible(profiles_.empty());
    for (const Profile& profile : profiles_) {
        auto* row = new QWidget(profileList_);
        row->setObjectName(QStringLiteral("profileRow"));
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 4, 0, 4);
        auto* icon = new QLabel(row);
        icon->setPixmap(symbolIcon(QString::fromStdString(profile.icon)).pixmap(14, 14));
        rowLayout->addWidget(icon);
        rowLayout->addWidget(new QLabel(QString::fromStdString(profile.name), row));
        rowLayout->addStretch();
        rowLayout->addWidget(
            smallLabel(QStringLiteral("%1 buttons").arg(profile.buttons.size()), 7, row, true));
        profileLayout_->addWidget(row);
    }
}

void TrayPanel::panelShown() {
    reloadProfiles();
    refresh();
}

void TrayPanel::panelWillClose() {
    setShowRemoteQR(false);
    setShowCloudLogin(false);
}

bool TrayPanel::showRemoteQR() const {
    return remoteQRPanel_ && remoteQRPanel_->isVisible();
}

bool TrayPanel::showCloudLogin() const {
    return cloudLoginPanel_ && cloudLoginPanel_->isVisible();
}

QWidget* TrayPanel::placeSubPanel(QWidget* content) {
    // A popup of its own beside the panel, so clicking elsewhere closes it like the panel.
    auto* panel = new QWidget(nullptr, Qt::Popup);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    content->setParent(panel);
    layout->addWidget(content);
    panel->adjustSize();
    const QWidget* anchor = window();
    QPoint topLeft = anchor->frameGeometry().topLeft() - QPoint(panel->width() + 4, 0);
    if (const QScreen* screen = anchor->screen(); screen != nullptr && topLeft.x() < 0) {
        topLeft.setX(std::min(anchor->frameGeometry().right() + 4,
                              screen->availableGeometry().right() - panel->width()));
    }
    panel->move(topLeft);
    panel->show();
    return panel;
}

void TrayPanel::setShowRemoteQR(bool show) {
    if (!show) {
        if (remoteQRPanel_) {
            remoteQRPanel_->close();
        }
        return;
    }
    if (showRemoteQR()) {
        return;
    }
    remoteQRPanel_ = placeSubPanel(new QRCodeView(services_.tunnel));
    remoteQRPanel_->setObjectName(QStringLiteral("remoteQRPanel"));
}

void TrayPanel::setShowCloudLogin(bool show) {
    if (!show) {
        if (cloudLoginPanel_) {
            cloudLoginPanel_->close();
        }
        return;
    }
    if (showCloudLogin()) {
        return;
    }
    QPointer<TrayPanel> self(this);
    auto* login = new CloudLoginView(services_.mainQueue, services_.cloud, [self] {
        if (!self) {
            return;
        }
        self->setShowCloudLogin(false);
        self->syncFromCloud(false);
    });
    cloudLoginPanel_ = placeSubPanel(login);
    cloudLoginPanel_->setObjectName(QStringLiteral("cloudLoginPanel"));
}

void TrayPanel::syncFromCloud(bool logFailure) {
    QPointer<TrayPanel> self(this);
    spawnTask(services_.mainQueue, services_.cloud.syncFromCloud(),
              [self, logFailure](std::exception_ptr error) {
                  if (error) {
                      if (logFailure) {
                          logLine("Sync error: " + describeError(error));
                      }
                      return;
                  }
                  if (self) {
                      self->reloadProfiles();
                  }
              });
}

void TrayPanel::enableRemoteAccess() {
    if (services_.tunnel.getCloudflaredPath()) {
        startTunnelAndShowQR();
        return;
    }
    QPointer<TrayPanel> self(this);
    spawnTask(services_.mainQueue, services_.tunnel.downloadCloudflared(),
              [self](std::exception_ptr error) {
                  if (error) {
                      logLine("Failed to download cloudflared: " + describeError(error));
                      return;
                  }
                  if (self) {
                      self->startTunnelAndShowQR();
                  }
              });
}

void TrayPanel::startTunnelAndShowQR() {
    services_.tunnel.startTunnel(services_.config.serverPort());
    QTimer::singleShot(kRemoteQRDelayMs, this, [this] {
        if (services_.tunnel.tunnelURL()) {
            setShowRemoteQR(true);
        }
    });
}

void TrayPanel::openWebDashboard() {
    QUrl url(QStringLiteral("http://localhost:%1/").arg(services_.config.serverPort()));
    // The desktop's own browser pairs itself with a one-time code in the address.
    if (services_.pairingCodes != nullptr &&
        (!services_.requirePairing || services_.requirePairing())) {
        const auto code = services_.pairingCodes->issue();
        url = QUrl(QStringLiteral("http://localhost:%1/pair?code=%2")
                       .arg(services_.config.serverPort())
                       .arg(QString::fromStdString(code.digits)));
    }
    if (!url.isValid() || url.port() <= 0) {
        return;
    }
    if (commands_.openUrl) {
        commands_.openUrl(url);
    } else {
        QDesktopServices::openUrl(url);
    }
}

void TrayPanel::checkForUpdates() {
    logLine("TrayPanel: Check for Updates button clicked");
    if (commands_.closePanel) {
        commands_.closePanel();
    }
    QTimer::singleShot(200, [check = commands_.checkForUpdates] {
        logLine("TrayPanel: Calling UpdateManager.checkForUpdates");
        if (check) {
            check();
        }
    });
}

void TrayPanel::openSettings() {
    if (commands_.closePanel) {
        commands_.closePanel();
    }
    QTimer::singleShot(300, [show = commands_.showSettings] {
        if (show) {
            show();
        }
    });
}

}  // namespace quindle
