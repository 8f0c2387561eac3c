#include "app/gui/GuiShell.h"

#include <QApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

#include "ai/ClaudeService.h"
#include "app/AppCore.h"
#include "app/gui/QtMainQueue.h"
#include "app/gui/TrayApp.h"
#include "app/Version.h"
#include "cloud/CloudSyncService.h"
#include "model/ConfigManager.h"
#include "platform/HttpClient.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/TaskPool.h"

namespace quindle {
namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    // Only async-signal-safe work here: the event loop picks the byte up.
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

}  // namespace

int runGui(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quindle"));
    QApplication::setApplicationVersion(QString::fromLatin1(kVersion));
    QApplication::setDesktopFileName(QStringLiteral("quindle"));

    // SIGINT and SIGTERM end the event loop, so shutdown runs in order as after "Quit".
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) == 0) {
        auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
            char byte = 0;
            [[maybe_unused]] const auto got = ::read(signalPipe[0], &byte, 1);
            QApplication::quit();
        });
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
    }

    logLine(std::string("Quindle ") + kVersion);
    QtMainQueue mainQueue;
    // Declared before the core, so that it outlives it and drains its writes at the end.
    ConfigManager config(Paths::configDirectory(), taskPool().get_executor());
    AppCore core(mainQueue, config);
    ShellServices services{mainQueue,        config,
                           core.state(),     core.tunnel(),
                           core.cloud(),     systemHttpClient(),
                           AppCore::aiMessagesUrl()};
    services.devices = &core.devices();
    services.pairingCodes = &core.pairingCodes();
    services.requirePairing = [&core] { return core.access().requirePairing(); };
    services.setRequirePairing = [&core](bool on) { core.setRequirePairing(on); };
    services.pairingAddresses = [&core](const std::string& code) {
        return core.pairingAddresses(code);
    };
    int status = 0;
    {
        TrayApp tray(core, services);
        tray.start();
        status = QApplication::exec();
        tray.stop();
    }
    logLine("Quindle stopped");
    return status;
}

}  // namespace quindle
