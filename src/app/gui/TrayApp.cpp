#include "app/gui/TrayApp.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <algorithm>

#include "app/AppCore.h"
#include "app/LaunchAtLogin.h"
#include "app/SimpleUpdateDriver.h"
#include "app/UpdateManager.h"
#include "app/Version.h"
#include "app/gui/Alerts.h"
#include "app/gui/DesktopNotifier.h"
#include "app/gui/PopupPanel.h"
#include "app/gui/SettingsWindowController.h"
#include "app/gui/Symbols.h"
#include "app/gui/TrayPanel.h"
#include "cloud/CloudSyncService.h"
#include "model/ConfigManager.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "remote/TunnelService.h"

#ifndef QUINDLE_UPDATE_FEED_URL
#define QUINDLE_UPDATE_FEED_URL ""
#endif

namespace quindle {

QPoint panelTopLeft(const QRect& anchor, const QPoint& cursor, const QSize& panel,
                    const QRect& area) {
    QPoint topLeft;
    if (anchor.isValid()) {
        topLeft = QPoint(anchor.center().x() - panel.width() / 2, anchor.bottom() + 4);
        if (topLeft.y() + panel.height() > area.bottom()) {
            topLeft.setY(anchor.top() - panel.height() - 4);  // a tray at the bottom
        }
    } else {
        // The click that opened it was on the icon, so the icon is under the cursor: the
        // panel hangs from the cursor, or stands on it near the bottom edge.
        topLeft = QPoint(cursor.x() - panel.width() / 2, cursor.y() + 4);
        if (topLeft.y() + panel.height() > area.bottom()) {
            topLeft.setY(cursor.y() - panel.height() - 4);
        }
    }
    topLeft.setX(
        std::clamp(topLeft.x(), area.left(), std::max(area.left(), area.right() - panel.width())));
    topLeft.setY(
        std::clamp(topLeft.y(), area.top(), std::max(area.top(), area.bottom() - panel.height())));
    return topLeft;
}

QString trayToolTip(bool running, int listeningPort, std::size_t clients, bool startFailed,
                    int configuredPort) {
    if (running) {
        return QStringLiteral("Quindle: running on port %1, %2 %3 connected")
            .arg(listeningPort)
            .arg(clients)
            .arg(clients == 1 ? QStringLiteral("client") : QStringLiteral("clients"));
    }
    if (startFailed) {
        return QStringLiteral("Quindle: stopped, port %1 is not available").arg(configuredPort);
    }
    return QStringLiteral("Quindle: stopped");
}

TrayApp::TrayApp(AppCore& core, ShellServices services)
    : core_(core), services_(std::move(services)) {}

TrayApp::~TrayApp() {
    services_.appState.removeObserver(appStateListener_);
    delete popup_;
}

void TrayApp::start() {
    // A tray application: closing the settings window or an alert must not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(quindleLogo());
    setUpUpdater();
    notifier_ = std::make_unique<DesktopNotifier>(
        [config = &services_.config] { return config->loadSettings().showNotifications; });

    trayIcon_ = std::make_unique<QSystemTrayIcon>(trayIconImage());
    updateToolTip();
    connect(trayIcon_.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context) {
                    togglePanel();
                }
            });
    trayIcon_->show();

    QPointer<TrayApp> weak(this);
    services_.restartServer = [weak]() -> std::optional<std::string> {
        return weak ? weak->restartServer() : std::nullopt;
    };
    std::function<void()> checkUpdates;
    if (checksForUpdates()) {
        checkUpdates = [weak] {
            if (weak) {
                weak->checkForUpdates();
            }
        };
    }
    settings_ = std::make_unique<SettingsWindowController>(services_, checkUpdates);

    TrayPanel::Commands commands;
    commands.onQuit = [] { QApplication::quit(); };
    commands.serverStatus = [weak] { return weak && weak->core_.state().serverRunning(); };
    commands.connectedClients = [weak] {
        return weak ? static_cast<int>(weak->core_.state().clientCount()) : 0;
    };
    commands.closePanel = [weak] {
        if (weak) {
            weak->closePanel();
        }
    };
    commands.showSettings = [weak] {
        if (weak) {
            weak->settings_->showSettings();
        }
    };
    commands.checkForUpdates = checkUpdates;
    commands.serverError = [weak]() -> std::optional<std::string> {
        return weak ? weak->core_.startError() : std::nullopt;
    };
    commands.retryServer = services_.restartServer;
    commands.listeningPort = [weak] { return weak ? weak->core_.listeningPort() : 0; };
    auto* view = new TrayPanel(services_, std::move(commands));
    popup_ = new PopupPanel(view);
    connect(popup_, &PopupPanel::willClose, this, [this, view] {
        sinceClosed_.start();
        emit panelWillClose();
        view->panelWillClose();
    });

    // Desktop notifications (pairing, lockout) arrive on any thread; the tray shows them.
    core_.setNotifier([weak](const std::string& title, const std::string& body) {
        QMetaObject::invokeMethod(
            qApp,
            [weak, title, body] {
                if (weak) {
                    weak->notifier_->notify(QString::fromStdString(title),
                                            QString::fromStdString(body));
                }
            },
            Qt::QueuedConnection);
    });
    // A second launch opens this panel; a take-over (none for the tray) would quit.
    core_.setShellName("tray");
    core_.setShowPanelHandler([weak] {
        if (weak) {
            logLine("Another launch of Quindle: showing the panel");
            weak->showPanel();
        }
    });
    appStateListener_ = services_.appState.observe([weak] {
        if (weak) {
            weak->updateToolTip();
        }
    });
    events_ = std::make_unique<ShellNotifications>(*notifier_, services_.appState, services_.tunnel,
                                                   services_.cloud);

    // Starts the server and publishes the local-network announcement on the same port.
    const auto failure = core_.start();
    // The portal asks for permission now, while the user is at the desk.
    core_.startInput();
    reportInputAccess();
    updateToolTip();
    if (failure) {
        // The panel's error row says why and offers Retry and another port.
        logLine(*failure);
        notifier_->notify(QStringLiteral("Quindle could not start its server"),
                          QString::fromStdString(*failure));
        // A moment later, so that the tray has placed its icon the panel hangs from.
        QTimer::singleShot(500, this, [this] { showPanel(); });
        return;
    }
    if (const auto& notice = core_.upgradeNotice()) {
        notifier_->notify(QStringLiteral("Phones must now be paired"),
                          QString::fromStdString(*notice));
    }
    logLine("Quindle started successfully!");
}

std::optional<std::string> TrayApp::restartServer() {
    auto failure = core_.restartServer();
    if (failure) {
        logLine(*failure);
    } else if (services_.tunnel.isRunning()) {
        // The tunnel forwards to one port; it follows the server to the new one.
        services_.tunnel.stopTunnel();
        services_.tunnel.startTunnel(core_.listeningPort());
    }
    updateToolTip();
    return failure;
}

void TrayApp::updateToolTip() {
    if (!trayIcon_) {
        return;
    }
    const AppState& state = core_.state();
    trayIcon_->setToolTip(trayToolTip(state.serverRunning(), core_.listeningPort(),
                                      state.clientCount(), core_.startError().has_value(),
                                      services_.config.serverPort()));
}

void TrayApp::stop() {
    core_.stop();
}

void TrayApp::togglePanel() {
    if (popup_->isVisible()) {
        closePanel();
        return;
    }
    // The click on the tray icon that closed the popup arrives right after; it must not
    // open the panel again.
    if (sinceClosed_.isValid() && sinceClosed_.elapsed() < 250) {
        return;
    }
    showPanel();
}

void TrayApp::showPanel() {
    if (popup_->isVisible()) {
        popup_->raise();
        popup_->activateWindow();
        return;
    }
    const QRect anchor = trayIcon_ ? trayIcon_->geometry() : QRect();
    const QPoint cursor = QCursor::pos();
    const QScreen* screen = QGuiApplication::screenAt(anchor.isValid() ? anchor.center() : cursor);
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    const QRect area = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    popup_->fitTo(area);
    popup_->move(panelTopLeft(anchor, cursor, popup_->size(), area));
    popup_->show();
    popup_->activateWindow();
}

void TrayApp::closePanel() {
    if (popup_ != nullptr && popup_->isVisible()) {
        popup_->close();
    }
}

void TrayApp::reportInputAccess() {
    const bool recording = core_.recorderReady();
    if (recording) {
        logLine("Accessibility permission granted!");
    } else {
        logLine("Accessibility permission not granted - system prompt should appear");
    }
    const InputStatus& input = core_.state().input();
    const bool keys = input.state == InputState::ready || input.state == InputState::limited ||
                      input.state == InputState::waitingForPermission;
    if (keys && recording) {
        return;
    }
    QStringList missing;
    if (!keys) {
        missing << QStringLiteral("Buttons that press keys or click cannot work (%1).")
                       .arg(QString::fromStdString(describe(input)));
    }
    if (!recording) {
        missing << QStringLiteral("Macros cannot be recorded (%1).")
                       .arg(QString::fromStdString(core_.state().recorder()));
    }
    missing << QStringLiteral("Shell commands, web addresses, volume and media keys still work.");
    // A notice, not a dialog: nothing here needs an answer, and the panel's Input row and
    // Settings → General keep the details.
    notifier_->notify(QStringLiteral("Some buttons cannot work here"),
                      missing.join(QLatin1Char(' ')));
}

bool TrayApp::checksForUpdates() const {
    return updater_ && updater_->feedURL().has_value();
}

void TrayApp::setUpUpdater() {
    logLine("Quindle: Initializing updater...");
    QPointer<TrayApp> weak(this);
    // Shows an update alert once the panel is out of the way.
    auto present = [weak](const UpdateAlert& alert, std::function<void(int)> chosen) {
        if (weak) {
            weak->closePanel();
        }
        QStringList buttons;
        for (const auto& b : alert.buttons) {
            buttons << QString::fromStdString(b);
        }
        const auto icon =
            alert.messageText == "Update Error" ? QMessageBox::Warning : QMessageBox::Information;
        showAlert(icon, QString::fromStdString(alert.messageText),
                  QString::fromStdString(alert.informativeText), buttons, chosen);
    };
    userDriver_ = std::make_shared<SimpleUpdateDriver>(kVersion, present);
    UpdaterSetup setup;
    setup.feedURL = QUINDLE_UPDATE_FEED_URL;
    if (const char* feed = std::getenv("QUINDLE_UPDATE_FEED_URL"); feed != nullptr) {
        setup.feedURL = feed;
    }
    setup.currentVersion = kVersion;
    setup.executable = currentExecutable();
    setup.downloadDirectory = Paths::dataDirectory() / "updates";
    setup.relaunch = [weak] {
        if (weak) {
            weak->relaunchWanted_ = true;
        }
        QApplication::quit();
    };
    updater_ = Updater::create(services_.mainQueue, services_.http, services_.tasks,
                               std::move(setup), *userDriver_);
    updates_ = std::make_unique<UpdateManager>(updater_, [](const std::string& message) {
        QTimer::singleShot(0, [message] {
            showAlert(QMessageBox::Warning, QStringLiteral("Update Error"),
                      QString::fromStdString(message), {QStringLiteral("OK")});
        });
    });
    try {
        updater_->start();
        logLine("Quindle: Updater started successfully");
        logLine("Quindle: Feed URL = " + updater_->feedURL().value_or("nil"));
        // Background checks report only a found update (the updater skips them while a
        // user-started check runs, and when there is no feed).
        updateTimer_ = new QTimer(this);
        updateTimer_->setInterval(kFirstUpdateCheckMs);
        connect(updateTimer_, &QTimer::timeout, this, [this] {
            updateTimer_->setInterval(kUpdateCheckIntervalMs);
            updates_->checkInBackground();
        });
        updateTimer_->start();
    } catch (const std::exception& e) {
        logLine(std::string("Quindle: Failed to start updater: ") + e.what());
    }
}

void TrayApp::checkForUpdates() {
    // The command exists only when checksForUpdates(); the manager says why a check cannot run.
    if (updates_) {
        updates_->checkForUpdates();
    }
}

}  // namespace quindle
