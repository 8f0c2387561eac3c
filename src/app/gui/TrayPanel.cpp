#include "app/gui/TrayPanel.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/AppState.h"
#include "app/TaskSpawn.h"
#include "app/gui/Appearance.h"
#include "app/gui/CloudLoginView.h"
#include "app/gui/ConnectPhoneView.h"
#include "app/gui/MenuActionButton.h"
#include "app/gui/NoticeRow.h"
#include "app/gui/QRCodeView.h"
#include "app/gui/Symbols.h"
#include "cloud/CloudSyncService.h"
#include "model/ConfigManager.h"
#include "platform/Log.h"
#include "platform/VisibleText.h"
#include "remote/PairedDevices.h"
#include "remote/PairingCodes.h"
#include "remote/TunnelService.h"

namespace quindle {
namespace {

const QColor kGreen(30, 132, 73);
const QColor kRed(198, 40, 40);
const QColor kOrange(191, 95, 0);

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
        makeSecondary(label);
    }
    return label;
}

/// Status colours are brightened on a dark panel so they stay readable there too.
QColor onPanel(const QWidget* widget, const QColor& colour) {
    return isDark(widget->palette()) ? colour.lighter(160) : colour;
}

void setColouredText(QLabel* label, const QString& text, const QColor& colour) {
    label->setText(text);
    if (colour.isValid()) {
        label->setStyleSheet(QStringLiteral("color: %1;").arg(onPanel(label, colour).name()));
    } else {
        label->setStyleSheet({});
        makeSecondary(label);
    }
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

QString megabytes(std::uint64_t bytes) {
    return QString::number(static_cast<double>(bytes) / 1e6, 'f', bytes < 10'000'000 ? 1 : 0);
}

}  // namespace

TrayPanel::TrayPanel(ShellServices services, Commands commands, QWidget* parent)
    : QWidget(parent), services_(std::move(services)), commands_(std::move(commands)) {
    setObjectName(QStringLiteral("TrayPanel"));
    if (!commands_.openUrl) {
        commands_.openUrl = desktopOpener();
    }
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
}

void TrayPanel::build() {
    setFixedWidth(280);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    pages_ = new QStackedWidget(this);
    mainPage_ = buildMainPage();
    pages_->addWidget(mainPage_);
    layout->addWidget(pages_);
}

QWidget* TrayPanel::buildMainPage() {
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("mainPage"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    addHeader(page, layout);
    layout->addWidget(divider(page));
    addStatusRows(page, layout);
    layout->addWidget(divider(page));
    addConnectPhone(page, layout);
    layout->addWidget(divider(page));
    addProfiles(page, layout);
    layout->addWidget(divider(page));
    addCloudCommands(page, layout);
    layout->addWidget(divider(page));
    addRemoteAccess(page, layout);
    layout->addWidget(divider(page));
    addAppCommands(page, layout);
    layout->addStretch();
    return page;
}

void TrayPanel::addHeader(QWidget* page, QVBoxLayout* layout) {
    auto* header = new QWidget(page);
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
}

void TrayPanel::addStatusRows(QWidget* page, QVBoxLayout* layout) {
    auto* status = new QWidget(page);
    auto* statusLayout = new QVBoxLayout(status);
    statusLayout->setSpacing(6);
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
    serverNotice_ = new NoticeRow(page);
    serverNotice_->setObjectName(QStringLiteral("serverError"));
    layout->addWidget(serverNotice_);
    askInputButton_ = new MenuActionButton(
        "arrow.triangle.2.circlepath", "Ask again", {},
        [this] { services_.appState.askInputAgain(); }, page);
    askInputButton_->setObjectName(QStringLiteral("askInputAgain"));
    layout->addWidget(askInputButton_);
}

void TrayPanel::addConnectPhone(QWidget* page, QVBoxLayout* layout) {
    ConnectPhoneView::Source source;
    source.addresses = [this] {
        return services_.localAddresses ? services_.localAddresses() : std::vector<std::string>{};
    };
    source.otherAddresses = [this] {
        return services_.otherAddresses ? services_.otherAddresses() : std::vector<std::string>{};
    };
    source.issueCode = [this]() -> std::optional<PairingCodes::Code> {
        if (services_.pairingCodes == nullptr ||
            (services_.requirePairing && !services_.requirePairing())) {
            return std::nullopt;
        }
        return services_.pairingCodes->issue();
    };
    source.secureAddress = services_.secureAddress;
    source.fingerprint = services_.authorityFingerprint;
    connectPhone_ = new ConnectPhoneView(std::move(source), page);
    layout->addWidget(connectPhone_);
}

void TrayPanel::addProfiles(QWidget* page, QVBoxLayout* layout) {
    profileList_ = new QWidget(page);
    profileLayout_ = new QVBoxLayout(profileList_);
    profileLayout_->setSpacing(2);
    auto* profilesTitle = smallLabel(QStringLiteral("PROFILES"), 7, profileList_, true);
    QFont semibold = profilesTitle->font();
    semibold.setWeight(QFont::DemiBold);
    profilesTitle->setFont(semibold);
    profileLayout_->addWidget(profilesTitle);
    noProfiles_ = smallLabel(QStringLiteral("No profiles configured"), 8, profileList_, true);
    noProfiles_->setObjectName(QStringLiteral("noProfiles"));
    profileLayout_->addWidget(noProfiles_);
    layout->addWidget(profileList_);
}

void TrayPanel::addCloudCommands(QWidget* page, QVBoxLayout* layout) {
    syncButton_ = new MenuActionButton(
        "arrow.triangle.2.circlepath", "Sync from Cloud", {}, [this] { syncFromCloud(true); },
        page);
    syncButton_->setObjectName(QStringLiteral("syncButton"));
    layout->addWidget(syncButton_);
    accountRow_ = new QWidget(page);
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
    signOut->setStyleSheet(QStringLiteral("font-size: 7pt;"));
    makeSecondary(signOut);
    connect(signOut, &QPushButton::clicked, this, [this] { services_.cloud.signOut(); });
    accountLayout->addWidget(signOut);
    layout->addWidget(accountRow_);
    signInButton_ = new MenuActionButton(
        "cloud", "Sign in to Cloud", {}, [this] { setShowCloudLogin(true); }, page);
    signInButton_->setObjectName(QStringLiteral("signInButton"));
    layout->addWidget(signInButton_);
}

void TrayPanel::addRemoteAccess(QWidget* page, QVBoxLayout* layout) {
    remoteQRButton_ = new MenuActionButton(
        "qrcode.viewfinder", "Remote Access QR", {}, [this] { setShowRemoteQR(true); }, page);
    remoteQRButton_->setObjectName(QStringLiteral("remoteQRButton"));
    regenerateButton_ = new MenuActionButton(
        "arrow.triangle.2.circlepath", "Regenerate Token", {},
        [this] {
            if (confirmTokenEnd(QStringLiteral("Regenerate Token"), QStringLiteral("Regenerate"))) {
                services_.tunnel.regenerateToken();
                setShowRemoteQR(true);
            }
        },
        page);
    regenerateButton_->setObjectName(QStringLiteral("regenerateButton"));
    stopRemoteButton_ = new MenuActionButton(
        "xmark.circle", "Stop Remote Access", kOrange,
        [this] {
            if (confirmTokenEnd(QStringLiteral("Stop Remote Access"), QStringLiteral("Stop"))) {
                services_.tunnel.stopTunnel();
            }
        },
        page);
    stopRemoteButton_->setObjectName(QStringLiteral("stopRemoteButton"));
    consentRow_ = new NoticeRow(page);
    consentRow_->setObjectName(QStringLiteral("downloadConsent"));
    downloadingRow_ = new QWidget(page);
    downloadingRow_->setObjectName(QStringLiteral("downloadingRow"));
    auto* downloadingLayout = new QVBoxLayout(downloadingRow_);
    downloadingLayout->setContentsMargins(12, 6, 12, 6);
    downloadingText_ =
        smallLabel(QStringLiteral("Downloading the tunnel tool…"), 9, downloadingRow_);
    downloadingText_->setObjectName(QStringLiteral("downloadingText"));
    downloadingLayout->addWidget(downloadingText_);
    auto* progressLine = new QHBoxLayout();
    downloadProgress_ = new QProgressBar(downloadingRow_);
    downloadProgress_->setObjectName(QStringLiteral("downloadProgress"));
    downloadProgress_->setRange(0, 0);
    downloadProgress_->setTextVisible(false);
    downloadProgress_->setFixedHeight(8);
    progressLine->addWidget(downloadProgress_, 1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), downloadingRow_);
    cancel->setObjectName(QStringLiteral("cancelDownloadButton"));
    connect(cancel, &QPushButton::clicked, this, [this] { services_.tunnel.cancelDownload(); });
    progressLine->addWidget(cancel);
    downloadingLayout->addLayout(progressLine);
    remoteNotice_ = new NoticeRow(page);
    remoteNotice_->setObjectName(QStringLiteral("remoteError"));
    enableRemoteButton_ = new MenuActionButton(
        "globe", "Enable Remote Access", {}, [this] { enableRemoteAccess(); }, page);
    enableRemoteButton_->setObjectName(QStringLiteral("enableRemoteButton"));
    for (QWidget* w :
         {static_cast<QWidget*>(remoteQRButton_), static_cast<QWidget*>(regenerateButton_),
          static_cast<QWidget*>(stopRemoteButton_), static_cast<QWidget*>(consentRow_),
          downloadingRow_, static_cast<QWidget*>(remoteNotice_),
          static_cast<QWidget*>(enableRemoteButton_)}) {
        layout->addWidget(w);
    }
}

void TrayPanel::addAppCommands(QWidget* page, QVBoxLayout* layout) {
    auto* dashboard = new MenuActionButton(
        "safari", "Open Web Dashboard", {}, [this] { openWebDashboard(); }, page);
    dashboard->setObjectName(QStringLiteral("dashboardButton"));
    openNotice_ = new NoticeRow(page);
    openNotice_->setObjectName(QStringLiteral("openError"));
    updatesButton_ = new MenuActionButton(
        "arrow.down.circle", "Check for Updates...", {}, [this] { checkForUpdates(); }, page);
    updatesButton_->setObjectName(QStringLiteral("updatesButton"));
    updatesButton_->setVisible(static_cast<bool>(commands_.checkForUpdates));
    auto* settings = new MenuActionButton(
        "gear", "Settings...", {}, [this] { openSettings(); }, page);
    settings->setObjectName(QStringLiteral("settingsButton"));
    auto* quit = new MenuActionButton(
        "power", "Quit Quindle", kRed,
        [this] {
            if (commands_.onQuit) {
                commands_.onQuit();
            }
        },
        page);
    quit->setObjectName(QStringLiteral("quitButton"));
    for (QWidget* w : {static_cast<QWidget*>(dashboard), static_cast<QWidget*>(openNotice_),
                       static_cast<QWidget*>(updatesButton_), static_cast<QWidget*>(settings),
                       static_cast<QWidget*>(quit)}) {
        layout->addWidget(w);
    }
}

int TrayPanel::portInUse() const {
    const int listening = commands_.listeningPort ? commands_.listeningPort() : 0;
    return listening != 0 ? listening : services_.config.serverPort();
}

void TrayPanel::refresh() {
    const bool running = commands_.serverStatus ? commands_.serverStatus() : false;
    statusDot_->setProperty("connected", running);
    statusDot_->setStyleSheet(QStringLiteral("background: %1; border-radius: 4px;")
                                  .arg(onPanel(this, running ? kGreen : kRed).name()));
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
    const auto serverError = commands_.serverError ? commands_.serverError() : std::nullopt;
    if (serverError && !running) {
        {
            serverNotice_->show(
                QStringLiteral("Phones cannot connect: the server could not use port %1. Another "
                               "program (or another Quindle) may be using it.")
                    .arg(services_.config.serverPort()),
                QString::fromStdString(*serverError),
                {{QStringLiteral("retryServerButton"), QStringLiteral("Retry"),
                  [this] {
                      if (commands_.retryServer) {
                          commands_.retryServer();
                      }
                      refresh();
                      connectPhone_->renew();
                  }},
                 {QStringLiteral("changePortButton"), QStringLiteral("Change Port…"),
                  [this] { openSettings(); }}});
        }
    } else {
        serverNotice_->clear();
    }

    // Backend and state; the reason, when there is one, in the tooltip.
    const InputStatus& input = services_.appState.input();
    // The macro recorder, once the core has looked, on a line of its own.
    const std::string& recorder = services_.appState.recorder();
    QString recording = recorder.empty()
                            ? QString()
                            : QStringLiteral("\nRecording: ") + QString::fromStdString(recorder);
    // How the app in front is followed, on a line of its own too.
    if (const std::string& focus = services_.appState.focus(); !focus.empty()) {
        recording += QStringLiteral("\nFollow apps: ") + QString::fromStdString(focus);
    }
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
    refreshRemote();
}

void TrayPanel::refreshRemote() {
    TunnelService& tunnel = services_.tunnel;
    const bool tunnelRunning = tunnel.isRunning();
    const bool downloading = !tunnelRunning && tunnel.isDownloading();
    remoteQRButton_->setVisible(tunnelRunning);
    regenerateButton_->setVisible(tunnelRunning);
    stopRemoteButton_->setVisible(tunnelRunning);
    downloadingRow_->setVisible(downloading);
    if (downloading) {
        const auto progress = tunnel.downloadProgress();
        const std::uint64_t total =
            progress && progress->total > 0 ? progress->total : tunnel.downloadSize();
        const std::uint64_t received = progress ? progress->received : 0;
        downloadingText_->setText(QStringLiteral("Downloading the tunnel tool… %1 of %2 MB")
                                      .arg(megabytes(received), megabytes(total)));
        if (progress && progress->total > 0) {
            downloadProgress_->setRange(0, 1000);
            downloadProgress_->setValue(
                static_cast<int>(progress->received * 1000 / progress->total));
        } else {
            downloadProgress_->setRange(0, 0);
        }
        consentRow_->clear();
    }
    enableRemoteButton_->setVisible(!tunnelRunning && !downloading && consentRow_->isHidden());

    // One failure at a time: the download's, else the tunnel's own.
    const auto tunnelError = tunnel.tunnelError();
    if (!tunnelRunning && !downloading && downloadFailure_) {
        remoteNotice_->show(downloadFailure_->summary, downloadFailure_->detail,
                            {{QStringLiteral("retryRemoteButton"), QStringLiteral("Retry"),
                              [this] { downloadTool(); }}});
    } else if (!tunnelRunning && !downloading && tunnelError) {
        remoteNotice_->show(
            QStringLiteral("Remote access stopped: %1.").arg(QString::fromStdString(*tunnelError)),
            {}, {{QStringLiteral("retryRemoteButton"), QStringLiteral("Retry"), [this] {
                      enableRemoteAccess();
                  }}});
        // The QR page has nothing to show any more; the reason is on the main page.
        if (showRemoteQR()) {
            setShowRemoteQR(false);
        }
    } else {
        remoteNotice_->clear();
    }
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
        rowLayout->setContentsMargins(0, 2, 0, 2);
        auto* icon = new QLabel(row);
        icon->setPixmap(symbolIcon(QString::fromStdString(profile.icon)).pixmap(14, 14));
        rowLayout->addWidget(icon);
        rowLayout->addWidget(new QLabel(QString::fromStdString(visibleText(profile.name)), row));
        rowLayout->addStretch();
        rowLayout->addWidget(
            smallLabel(QStringLiteral("%1 buttons").arg(profile.buttons.size()), 7, row, true));
        profileLayout_->addWidget(row);
    }
}

void TrayPanel::panelShown() {
    reloadProfiles();
    connectPhone_->renew();
    openNotice_->clear();
    refresh();
}

bool TrayPanel::goBack() {
    if (!showRemoteQR() && !showCloudLogin()) {
        return false;
    }
    panelWillClose();
    return true;
}

void TrayPanel::panelWillClose() {
    setShowRemoteQR(false);
    setShowCloudLogin(false);
}

bool TrayPanel::showRemoteQR() const {
    return remoteQRPanel_ && pages_->currentWidget() == remoteQRPanel_;
}

bool TrayPanel::showCloudLogin() const {
    return cloudLoginPanel_ && pages_->currentWidget() == cloudLoginPanel_;
}

QWidget* TrayPanel::openPage(QWidget* content, const char* name) {
    auto* page = new QWidget(pages_);
    page->setObjectName(QString::fromLatin1(name));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    QPointer<QWidget> weakPage(page);
    auto* back = new MenuActionButton(
        "chevron.left", "Back", {},
        [this, weakPage] {
            if (weakPage == remoteQRPanel_) {
                setShowRemoteQR(false);
            } else {
                setShowCloudLogin(false);
            }
        },
        page);
    back->setObjectName(QStringLiteral("backButton"));
    layout->addWidget(back);
    layout->addWidget(divider(page));
    content->setParent(page);
    layout->addWidget(content);
    layout->addStretch();
    pages_->addWidget(page);
    pages_->setCurrentWidget(page);
    return page;
}

void TrayPanel::closePage(QPointer<QWidget>& page) {
    if (!page) {
        return;
    }
    pages_->setCurrentWidget(mainPage_);
    pages_->removeWidget(page);
    // Later: the Back button that asked for this runs inside the page.
    page->deleteLater();
    page.clear();
}

void TrayPanel::setShowRemoteQR(bool show) {
    if (!show) {
        closePage(remoteQRPanel_);
        return;
    }
    if (showRemoteQR()) {
        return;
    }
    closePage(cloudLoginPanel_);
    remoteQRPanel_ = openPage(new QRCodeView(services_.tunnel), "remoteQRPanel");
}

void TrayPanel::setShowCloudLogin(bool show) {
    if (!show) {
        closePage(cloudLoginPanel_);
        return;
    }
    if (showCloudLogin()) {
        return;
    }
    closePage(remoteQRPanel_);
    QPointer<TrayPanel> self(this);
    auto* login = new CloudLoginView(services_.mainQueue, services_.cloud, [self] {
        if (!self) {
            return;
        }
        self->setShowCloudLogin(false);
        self->syncFromCloud(false);
    });
    cloudLoginPanel_ = openPage(login, "cloudLoginPanel");
    login->focusFirstField();
}

void TrayPanel::syncFromCloud(bool logFailure) {
    QPointer<TrayPanel> self(this);
    spawnTask(services_.tasks, services_.mainQueue, services_.cloud.syncFromCloud(),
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
    if (downloadAgreed_) {
        downloadTool();
        return;
    }
    // Nothing is fetched from the internet without asking, and the size is said first.
    consentRow_->show(
        QStringLiteral("Remote access needs the tunnel tool, a download of about %1 MB from its "
                       "official release, checked against a pinned checksum before use.")
            .arg(megabytes(services_.tunnel.downloadSize())),
        {},
        {{QStringLiteral("downloadConsentButton"), QStringLiteral("Download"),
          [this] {
              downloadAgreed_ = true;
              consentRow_->clear();
              downloadTool();
          }},
         {QStringLiteral("declineDownloadButton"), QStringLiteral("Not Now"),
          [this] {
              consentRow_->clear();
              refresh();
          }}},
        false);
    refresh();
}

void TrayPanel::downloadTool() {
    downloadFailure_.reset();
    QPointer<TrayPanel> self(this);
    spawnTask(services_.tasks, services_.mainQueue, services_.tunnel.downloadCloudflared(),
              [self](std::exception_ptr error) {
                  if (!self) {
                      return;
                  }
                  if (error) {
                      PlainError plain = plainError(error);
                      // A cancelled download is what the user asked for: no error row.
                      if (self->services_.tunnel.downloadError()) {
                          self->downloadFailure_ = std::move(plain);
                      }
                      self->refresh();
                      return;
                  }
                  self->startTunnelAndShowQR();
              });
    refresh();
}

bool TrayPanel::confirmTokenEnd(const QString& title, const QString& action) {
    const auto token = services_.tunnel.currentToken();
    if (services_.devices == nullptr || !token) {
        return true;
    }
    const std::string fingerprint = tokenFingerprint(*token);
    const auto count = services_.devices->countPairedVia(fingerprint);
    if (count == 0) {
        return true;
    }
    // The devices the token paired keep their own credentials: ending the token alone leaves
    // whoever opened a shared address paired.
    QMessageBox box(QMessageBox::Question, title,
                    QStringLiteral("The current remote access address stops working. Devices that "
                                   "opened it stay paired unless you remove them."),
                    QMessageBox::Cancel, this);
    box.setObjectName(QStringLiteral("tokenEndDialog"));
    QPushButton* go = box.addButton(action, QMessageBox::AcceptRole);
    box.setDefaultButton(go);
    auto* also = new QCheckBox(
        count == 1 ? QStringLiteral("Also remove the device it paired")
                   : QStringLiteral("Also remove the %1 devices it paired").arg(count),
        &box);
    also->setObjectName(QStringLiteral("removeTokenDevices"));
    box.setCheckBox(also);
    box.exec();
    if (box.clickedButton() != go) {
        return false;
    }
    if (also->isChecked()) {
        const auto removed = services_.devices->revokePairedVia(fingerprint);
        logLine("Pairing: " + std::to_string(removed) +
                " devices paired through the remote access token removed from the panel");
    }
    return true;
}

void TrayPanel::startTunnelAndShowQR() {
    downloadFailure_.reset();
    services_.tunnel.startTunnel(portInUse());
    // The page says "Connecting…" until the tunnel reports its address, then shows the code.
    setShowRemoteQR(true);
}

void TrayPanel::openWebDashboard() {
    const int port = portInUse();
    QUrl url(QStringLiteral("http://localhost:%1/").arg(port));
    // The desktop's own browser pairs itself with a one-time code in the address.
    if (services_.pairingCodes != nullptr &&
        (!services_.requirePairing || services_.requirePairing())) {
        const auto code = services_.pairingCodes->issue();
        url = QUrl(QStringLiteral("http://localhost:%1/pair#s=%2")
                       .arg(port)
                       .arg(QString::fromStdString(code.linkSecret)));
    }
    if (!url.isValid() || url.port() <= 0) {
        return;
    }
    openNotice_->clear();
    QPointer<NoticeRow> notice(openNotice_);
    openOrCopy(commands_.openUrl, url, this, [notice](const QString& message) {
        if (notice) {
            notice->show(message, {}, {});
        }
    });
}

void TrayPanel::checkForUpdates() {
    logLine("TrayPanel: Check for Updates button clicked");
    if (commands_.closePanel) {
        commands_.closePanel();
    }
    if (commands_.checkForUpdates) {
        logLine("TrayPanel: Calling UpdateManager.checkForUpdates");
        commands_.checkForUpdates();
    }
}

void TrayPanel::openSettings() {
    if (commands_.closePanel) {
        commands_.closePanel();
    }
    if (commands_.showSettings) {
        commands_.showSettings();
    }
}

}  // namespace quindle
