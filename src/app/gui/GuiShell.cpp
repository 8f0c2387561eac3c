/*
 * Starts Quindle as a tray app: it sets up the Qt application and its theme, routes SIGINT and
 * SIGTERM into the event loop through a socket pair, and offers to take over from a headless
 * instance of the same configuration before any core is built. It then builds the main queue, the
 * Linux system (configuration and store), the core and the shell services, in that order. The
 * event loop runs inside nested scopes, so the tray, core and system are destroyed in reverse
 * order. A detached copy of the executable starts only after all of them are gone, and only when
 * the tray asked for a relaunch.
 */
#include "app/gui/GuiShell.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSocketNotifier>
#include <csignal>
#include <cstdlib>

#include "ai/ClaudeService.h"
#include "app/AppCore.h"
#include "app/ControlClient.h"
#include "app/LanTls.h"
#include "app/LaunchAtLogin.h"
#include "app/LinuxSystem.h"
#include "app/Version.h"
#include "app/gui/Appearance.h"
#include "app/gui/QtMainQueue.h"
#include "app/gui/TrayApp.h"
#include "cloud/CloudSyncService.h"
#include "model/ConfigManager.h"
#include "platform/HttpClient.h"
#include "platform/Log.h"
#include "platform/Paths.h"

namespace quindle {
namespace {

// The two ends of the socket pair: onSignal writes to [1] and the notifier in runGui reads from
// [0]. Both stay -1 when socketpair fails, and the handlers are then never installed.
int signalPipe[2] = {-1, -1};

void onSignal(int) {
    // The byte's value is never looked at; the reader only needs something to wake on.
    const char byte = 1;
    // Only async-signal-safe work here: the event loop picks the byte up.
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

/// Asks whether to stop @p running and take over; true when it has stopped.
bool offerTakeOver(const RunningInstance& running) {
    // NoButton, so the box shows only the two buttons added below.
    QMessageBox box(QMessageBox::Question, QStringLiteral("Quindle"),
                    QStringLiteral("Quindle is already running as a service"),
                    QMessageBox::NoButton);
    box.setInformativeText(
        QStringLiteral("%1 serves your deck for this configuration, so the tray app cannot "
                       "start beside it. Stop the service and run Quindle in the tray instead? "
                       "(A systemd service stays stopped until the next login or "
                       "`systemctl --user start quindle`.)")
            .arg(QString::fromStdString(running.describe())));
    auto* takeOver =
        box.addButton(QStringLiteral("Stop Service and Take Over"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("Quit"), QMessageBox::RejectRole);
    // The take-over button is the default, so Enter takes over.
    box.setDefaultButton(takeOver);
    box.exec();
    // Any outcome other than the take-over button, including closing the box, counts as a refusal.
    if (box.clickedButton() != static_cast<QAbstractButton*>(takeOver)) {
        logLine("Quindle is already running as a service; not taking over");
        return false;
    }
    // Asks the running instance to quit, then waits up to 10 seconds for it to end; because of the
    // short-circuit, there is no wait when the request could not be sent.
    if (!tellRunningInstance("quit") || !waitUntilEnded(running, std::chrono::seconds(10))) {
        QMessageBox::critical(nullptr, QStringLiteral("Quindle"),
                              QStringLiteral("The running Quindle did not stop. Stop it yourself "
                                             "(for a service: systemctl --user stop quindle), "
                                             "then start Quindle again."));
        return false;
    }
    logLine("Took over from " + running.describe());
    return true;
}

}  // namespace

int runGui(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quindle"));
    QApplication::setApplicationVersion(QString::fromLatin1(kVersion));
    QApplication::setDesktopFileName(QStringLiteral("quindle"));
    // Without a platform theme Qt draws light whatever the desktop asked for.
    if (prefersDarkTheme() && !isDark(QApplication::palette())) {
        // Fusion draws from the application palette, so the dark palette set next takes effect.
        QApplication::setStyle(QStringLiteral("Fusion"));
        QApplication::setPalette(darkPalette());
    }

    // SIGINT and SIGTERM end the event loop, so shutdown runs in order as after "Quit".
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) == 0) {
        // The notifier is parented to the application and deleted with it. SOCK_CLOEXEC keeps both
        // descriptors out of the process that a relaunch starts.
        auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
            char byte = 0;
            [[maybe_unused]] const auto got = ::read(signalPipe[0], &byte, 1);
            QApplication::quit();
        });
        // The handlers go in only after the notifier exists, so every byte written is read. If
        // socketpair failed, the signals keep their default action and end the process at once.
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
    }

    logLine(std::string("Quindle ") + kVersion);
    // A headless service of this user already serves the configuration: say so, and take
    // over only when asked to.
    if (const auto running = findRunningInstance(); running && running->shell != "tray") {
        if (!offerTakeOver(*running)) {
            // Declining returns 0 before anything is started.
            return 0;
        }
    }
    int status = 0;
    bool relaunch = false;
    {
        // Declared first, so it is destroyed last, after everything that posts to it.
        QtMainQueue mainQueue;
        // Declared before the core, so that it and its store outlive it; the store drains its
        // writes at the end.
        LinuxSystem system(mainQueue, Paths::configDirectory());
        // Owned by system, so it is valid only inside this scope.
        ConfigManager& config = system.config();
        AppCore core(mainQueue, config, system.services());
        ShellServices services{mainQueue,
                               config,
                               core.state(),
                               core.tunnel(),
                               core.cloud(),
                               system.services().http,
                               system.services().tasks,
                               AppCore::aiMessagesUrl()};
        services.devices = &core.devices();
        services.pairingCodes = &core.pairingCodes();
        // These lambdas capture core by reference, which holds because the tray that uses them is
        // destroyed in the inner scope before core.
        services.requirePairing = [&core] { return core.access().requirePairing(); };
        services.setRequirePairing = [&core](bool on) { core.setRequirePairing(on); };
        services.pairingAddresses = [&core](const std::string& linkSecret) {
            return core.pairingAddresses(linkSecret);
        };
        services.localAddresses = [&core] { return core.localAddresses(); };
        services.otherAddresses = [&core] { return core.otherAddresses(); };
        services.secureAddress = [&core](const std::vector<std::string>& addresses) {
            return core.lanTls().secureAddress(addresses);
        };
        services.authorityFingerprint = [&core] { return core.lanTls().fingerprintForReading(); };
        services.listeningPort = [&core] { return core.listeningPort(); };
        {
            // The inner scope destroys the tray before the core and the system.
            TrayApp tray(core, services);
            tray.start();
            // Returns when the tray quits or when a signal byte arrives.
            status = QApplication::exec();
            tray.stop();
            relaunch = tray.relaunchWanted();
        }
    }
    logLine("Quindle stopped");
    if (relaunch) {
        // Only now: the core has stopped and the store has drained its writes.
        QStringList arguments = QApplication::arguments();
        // Drops the program name, because startDetached takes the program separately.
        arguments.removeFirst();
        // The result of startDetached is not checked; this process exits with the old status
        // either way.
        QProcess::startDetached(QString::fromStdString(currentExecutable().string()), arguments);
    }
    return status;
}

}  // namespace quindle
