#include "app/gui/SettingsWindowController.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/gui/AISettingsView.h"
#include "app/gui/TrayApp.h"
#include "app/gui/CloudSettingsView.h"
#include "app/gui/DevicesSettingsView.h"
#include "app/gui/GeneralSettingsView.h"
#include "app/gui/Symbols.h"

namespace quindle {

SettingsView::SettingsView(const ShellServices& services, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("SettingsView"));
    setFixedSize(500, 400);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* header = new QWidget(this);
    header->setAutoFillBackground(true);
    auto* headerLayout = new QHBoxLayout(header);
    auto* title = new QLabel(QStringLiteral("Settings"), header);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    headerLayout->addWidget(title);
    headerLayout->addStretch();
    auto* close = new QToolButton(header);
    close->setObjectName(QStringLiteral("closeSettings"));
    close->setIcon(symbolIcon("xmark.circle.fill"));
    close->setAutoRaise(true);
    connect(close, &QToolButton::clicked, this, [this] { window()->close(); });
    headerLayout->addWidget(close);
    layout->addWidget(header);

    tabs_ = new QTabWidget(this);
    tabs_->addTab(new GeneralSettingsView(services.config, {}, nullptr, &services.appState,
                                          services.requirePairing,
                                          services.setRequirePairing),
                  symbolIcon("gear"), QStringLiteral("General"));
    tabs_->addTab(new DevicesSettingsView(services), symbolIcon("iphone.and.arrow.forward"),
                  QStringLiteral("Devices"));
    tabs_->addTab(new CloudSettingsView(services.mainQueue, services.config, services.cloud),
                  symbolIcon("cloud"), QStringLiteral("Cloud"));
    tabs_->addTab(new AISettingsView(services.mainQueue, services.config, services.http,
                                     services.claudeMessagesUrl),
                  QIcon::fromTheme(QStringLiteral("applications-science")), QStringLiteral("AI"));
    tabs_->addTab(new AboutView([] {
                      if (auto* delegate = TrayApp::shared()) {
                          delegate->checkForUpdates();
                      }
                  }),
                  QIcon::fromTheme(QStringLiteral("help-about")), QStringLiteral("About"));
    layout->addWidget(tabs_);
}

SettingsWindowController& SettingsWindowController::shared() {
    static SettingsWindowController instance;
    return instance;
}

void SettingsWindowController::showSettings() {
    if (settingsWindow_ && settingsWindow_->isVisible()) {
        settingsWindow_->raise();
        settingsWindow_->activateWindow();
        return;
    }
    if (!services_) {
        return;
    }
    if (settingsWindow_) {
        settingsWindow_->deleteLater();
    }
    // Titled and closable only; kept above ordinary windows like a panel of the tray icon.
    auto* window = new SettingsView(*services_, nullptr);
    window->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                           Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint);
    window->setWindowTitle(QStringLiteral("Quindle Settings"));
    window->setWindowIcon(quindleLogo());
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
    }
    settingsWindow_ = window;
    window->show();
    window->raise();
    window->activateWindow();
}

}  // namespace quindle
