#include "app/gui/SettingsWindowController.h"

#include <QGuiApplication>
#include <QKeySequence>
#include <QScreen>
#include <QShortcut>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/gui/AISettingsView.h"
#include "app/gui/CloudSettingsView.h"
#include "app/gui/DevicesSettingsView.h"
#include "app/gui/GeneralSettingsView.h"
#include "app/gui/Symbols.h"

namespace quindle {

SettingsView::SettingsView(const ShellServices& services, std::function<void()> checkForUpdates,
                           QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("SettingsView"));
    setMinimumSize(480, 400);
    resize(560, 520);
    auto* layout = new QVBoxLayout(this);

    tabs_ = new QTabWidget(this);
    GeneralSettingsView::Server server;
    server.listeningPort = services.listeningPort;
    server.restartServer = services.restartServer;
    tabs_->addTab(new GeneralSettingsView(services.config, {}, nullptr, &services.appState,
                                          services.requirePairing, services.setRequirePairing,
                                          std::move(server)),
                  symbolIcon("gear"), QStringLiteral("General"));
    tabs_->addTab(new DevicesSettingsView(services), symbolIcon("iphone.and.arrow.forward"),
                  QStringLiteral("Devices"));
    tabs_->addTab(new CloudSettingsView(services.mainQueue, services.config, services.cloud),
                  symbolIcon("cloud"), QStringLiteral("Cloud"));
    tabs_->addTab(new AISettingsView(services.mainQueue, services.config, services.http,
                                     services.tasks, services.claudeMessagesUrl),
                  symbolIcon("sparkles"), QStringLiteral("AI"));
    tabs_->addTab(new AboutView(std::move(checkForUpdates)), symbolIcon("info.circle"),
                  QStringLiteral("About"));
    layout->addWidget(tabs_);

    // The keys every desktop window closes with.
    for (const QKeySequence& key :
         {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        auto* shortcut = new QShortcut(key, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] { window()->close(); });
    }
}

SettingsWindowController::SettingsWindowController(ShellServices services,
                                                   std::function<void()> checkForUpdates)
    : services_(std::move(services)), checkForUpdates_(std::move(checkForUpdates)) {}

SettingsWindowController::~SettingsWindowController() {
    delete settingsWindow_.data();
}

void SettingsWindowController::showSettings() {
    if (settingsWindow_ && settingsWindow_->isVisible()) {
        settingsWindow_->raise();
        settingsWindow_->activateWindow();
        return;
    }
    if (settingsWindow_) {
        settingsWindow_->deleteLater();
    }
    auto* window = new SettingsView(services_, checkForUpdates_, nullptr);
    window->setWindowTitle(QStringLiteral("Quindle Settings"));
    window->setWindowIcon(quindleLogo());
    window->setAttribute(Qt::WA_QuitOnClose, false);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        window->resize(window->size().boundedTo(area.size()));
        window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
    }
    settingsWindow_ = window;
    window->show();
    window->raise();
    window->activateWindow();
}

}  // namespace quindle
