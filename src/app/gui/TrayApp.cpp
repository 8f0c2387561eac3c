#include "app/gui/TrayApp.h"

#include <QApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QTimer>

#include "app/AppCore.h"
#include "app/LaunchAtLogin.h"
#include "app/SimpleUpdateDriver.h"
#include "app/UpdateManager.h"
#include "app/Version.h"
#include "app/gui/Alerts.h"
#include "app/gui/TrayPanel.h"
#include "app/gui/PopupPanel.h"
#include "app/gui/SettingsWindowController.h"
#include "app/gui/Symbols.h"
#include "execution/MacKeyCodes.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/linux/XRecordInputCapture.h"

#ifndef QUINDLE_UPDATE_FEED_URL
#define QUINDLE_UPDATE_FEED_URL ""
#endif

namespace quindle {
namespace {

TrayApp* sharedDelegate = nullptr;

/// Shows an update alert once the panel is out of the way.
void presentUpdateAlert(const UpdateAlert& alert, std::function<void(int)> chosen) {
    if (auto* delegate = TrayApp::shared()) {
        delegate->closePanel();
    }
    QTimer::singleShot(100, [alert, chosen] {
        QStringList buttons;
        for (const auto& b : alert.buttons) {
            buttons << QString::fromStdString(b);
        }
        const auto icon =
            alert.messageText == "Update Error" ? QMessageBox::Warning : QMessageBox::Information;
        showAlert(icon, QString::fromStdString(alert.messageText),
                  QString::fromStdString(alert.informativeText), buttons, chosen);
    });
}

}  // namespace

TrayApp::TrayApp(AppCore& core, ShellServices services)
    : core_(core), services_(std::move(services)) {}

TrayApp::~TrayApp() {
    if (sharedDelegate == this) {
        sharedDelegate = nullptr;
    }
    delete popup_;
}

TrayApp* TrayApp::shared() {
    return sharedDelegate;
}

void TrayApp::start() {
    sharedDelegate = this;
    // A tray application: closing the settings window or an alert must not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(quindleLogo());
    setUpUpdater();
    checkAndRequestPermissions();

    trayIcon_ = std::make_unique<QSystemTrayIcon>(quindleLogo());
    trayIcon_->setToolTip(QStringLiteral("Quindle"));
    connect(trayIcon_.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context) {
                    togglePanel();
                }
            });
    trayIcon_->show();

    TrayPanel::Commands commands;
    commands.onQuit = [] { QApplication::quit(); };
    QPointer<TrayApp> weak(this);
    commands.serverStatus = [weak] { return weak && weak->core_.state().serverRunning(); };
    commands.connectedClients = [weak] {
        return weak ? static_cast<int>(weak->core_.state().clientCount()) : 0;
    };
    commands.closePanel = [weak] {
        if (weak) {
            weak->closePanel();
        }
    };
    commands.showSettings = [] { SettingsWindowController::shared().showSettings(); };
    commands.checkForUpdates = [weak] {
        if (weak && weak->updates_) {
            weak->updates_->checkForUpdates();
        }
    };
    auto* view = new TrayPanel(services_, std::move(commands));
    popup_ = new PopupPanel(view);
    connect(popup_, &PopupPanel::willClose, this, [this, view] {
        sinceClosed_.start();
        emit panelWillClose();
        view->panelWillClose();
    });
    SettingsWindowController::shared().configure(services_);

    // Desktop notifications (pairing, lockout) arrive on any thread; the tray shows them.
    core_.setNotifier([weak](const std::string& title, const std::string& body) {
        QMetaObject::invokeMethod(
            qApp,
            [weak, title, body] {
                if (weak && weak->trayIcon_ && weak->services_.config.loadSettings().showNotifications) {
                    weak->trayIcon_->showMessage(QString::fromStdString(title),
                                                 QString::fromStdString(body));
                }
            },
            Qt::QueuedConnection);
    });
    // Starts the server and publishes the local-network announcement on the same port.
    if (const auto failure = core_.start()) {
        logLine(*failure);
        showServerFailure(*failure);
        return;
    }
    // The portal asks for permission now, while the user is at the desk.
    core_.startInput();
    if (const auto& notice = core_.upgradeNotice()) {
        trayIcon_->showMessage(QStringLiteral("Phones must now be paired"),
                               QString::fromStdString(*notice));
    }
    logLine("Quindle started successfully!");
}

void TrayApp::showServerFailure(const std::string& failure) {
    const QString settingsFile =
        QString::fromStdString((core_.config().directory() / "settings.json").string());
    QTimer::singleShot(0, [failure, settingsFile] {
        showAlert(QMessageBox::Critical, QStringLiteral("Quindle could not start its server"),
                  QString::fromStdString(failure) +
                      QStringLiteral(".\n\nPhones cannot connect until it runs. Another Quindle "
                                     "may be running: quit it, or choose another port "
                                     "(\"serverPort\") in ") +
                      settingsFile + QStringLiteral(", then start Quindle again."),
                  {QStringLiteral("Quit"), QStringLiteral("Keep Open")}, [](int chosen) {
                      if (chosen == 0) {
                          QApplication::quit();
                      }
                  });
    });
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
    QRect anchor = trayIcon_ ? trayIcon_->geometry() : QRect();
    const QScreen* screen = anchor.isValid() ? QGuiApplication::screenAt(anchor.center())
                                             : QGuiApplication::primaryScreen();
    const QRect area = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    if (!anchor.isValid()) {
        anchor = QRect(area.right() - 40, area.top(), 24, 24);
    }
    QPoint topLeft(anchor.center().x() - popup_->width() / 2, anchor.bottom() + 4);
    if (topLeft.y() + popup_->height() > area.bottom()) {
        topLeft.setY(anchor.top() - popup_->height() - 4);  // a tray at the bottom
    }
    topLeft.setX(std::clamp(topLeft.x(), area.left(), area.right() - popup_->width()));
    topLeft.setY(std::clamp(topLeft.y(), area.top(), area.bottom() - popup_->height()));
    popup_->move(topLeft);
    popup_->show();
    popup_->activateWindow();
}

void TrayApp::closePanel() {
    if (popup_ != nullptr && popup_->isVisible()) {
        popup_->close();
    }
}

bool TrayApp::inputAccessGranted() {
    // Key injection and macro recording both work through the X display's extensions.
    XRecordInputCapture probe(services_.mainQueue, macKeyCodeForKeysym);
    return probe.isTrusted();
}

void TrayApp::checkAndRequestPermissions() {
    if (inputAccessGranted()) {
        logLine("Accessibility permission granted!");
    } else {
        logLine("Accessibility permission not granted - system prompt should appear");
        showAccessibilityPermissionAlert();
    }
}

void TrayApp::recheckPermissions() {
    if (!inputAccessGranted()) {
        showAccessibilityPermissionAlert();
        return;
    }
    showAlert(QMessageBox::Information, QStringLiteral("Permissions OK"),
              QStringLiteral("Quindle has all required permissions. All buttons should work "
                             "correctly."),
              {QStringLiteral("OK")});
}

void TrayApp::showAccessibilityPermissionAlert() {
    QTimer::singleShot(0, [] {
        showAlert(QMessageBox::Warning, QStringLiteral("Accessibility Permission Required"),
                  QStringLiteral("Quindle needs an X11 display with the XTEST and RECORD "
                                 "extensions to control other apps (like VS Code, Chrome), send "
                                 "keyboard shortcuts and record macros.\n\nLog in to an X11 "
                                 "session (on Wayland, run Quindle under Xwayland with DISPLAY "
                                 "set), then start Quindle again."),
                  {QStringLiteral("OK")});
    });
}

void TrayApp::setUpUpdater() {
    logLine("Quindle: Initializing updater...");
    userDriver_ = std::make_shared<SimpleUpdateDriver>(kVersion, presentUpdateAlert);
    UpdaterSetup setup;
    setup.feedURL = QUINDLE_UPDATE_FEED_URL;
    if (const char* feed = std::getenv("QUINDLE_UPDATE_FEED_URL"); feed != nullptr) {
        setup.feedURL = feed;
    }
    setup.currentVersion = kVersion;
    setup.executable = currentExecutable();
    setup.downloadDirectory = Paths::dataDirectory() / "updates";
    setup.relaunch = [executable = setup.executable] {
        QStringList arguments = QApplication::arguments();
        arguments.removeFirst();
        QProcess::startDetached(QString::fromStdString(executable.string()), arguments);
        QApplication::quit();
    };
    updater_ = Updater::create(services_.mainQueue, std::move(setup), *userDriver_);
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
    logLine("Quindle: checkForUpdates() called");
    if (!updater_) {
        logLine("Quindle: Updater is nil!");
        QTimer::singleShot(0, [] {
            showAlert(QMessageBox::Warning, QStringLiteral("Update Error"),
                      QStringLiteral("The updater is not initialized."), {QStringLiteral("OK")});
        });
        return;
    }
    const bool canCheck = updater_->canCheckForUpdates();
    logLine(std::string("Quindle: canCheckForUpdates = ") + (canCheck ? "true" : "false"));
    if (!canCheck) {
        logLine("Quindle: Cannot check for updates - showing status");
        QTimer::singleShot(0, [] {
            showAlert(QMessageBox::Information, QStringLiteral("Update Check"),
                      QStringLiteral("Cannot check for updates right now. Please try again later."),
                      {QStringLiteral("OK")});
        });
        return;
    }
    logLine("Quindle: Starting update check...");
    updates_->checkForUpdates();
}

}  // namespace quindle
