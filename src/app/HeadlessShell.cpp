#include "app/HeadlessShell.h"

#include <unistd.h>

#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <optional>
#include <string>

#include "app/AppCore.h"
#include "app/LanTls.h"
#include "app/LinuxSystem.h"
#include "app/Version.h"
#include "model/ConfigManager.h"
#include "platform/AsioMainQueue.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "remote/HeadlessRemoteAccess.h"
#include "remote/QRCode.h"

namespace quindle {
namespace {

/// Where phones should point their browser; the addresses of bridges, containers and tunnels
/// come last, named by their interface, for whoever reaches this computer through one.
void printAddresses(const AppCore& core) {
    const auto addresses = core.localAddresses();
    if (addresses.empty() || addresses.front().starts_with("http://localhost:")) {
        logLine("Open http://localhost:" + std::to_string(core.listeningPort()) +
                "/ in a browser on this computer");
    } else {
        logLine("Open this address on a phone or browser on the same network:");
        for (const auto& address : addresses) {
            logLine("  " + address);
        }
    }
    const auto others = core.otherAddresses();
    if (!others.empty()) {
        logLine("Other addresses:");
        for (const auto& address : others) {
            logLine("  " + address);
        }
    }
}

/// A pairing code and its QR code, on a terminal only: a code in a log file or the journal
/// would let whoever reads it pair.
void printPairing(AppCore& core) {
    if (!core.access().requirePairing()) {
        logLine(
            "Pairing is off: devices on this computer and the local network connect without it");
        return;
    }
    if (::isatty(STDOUT_FILENO) != 1) {
        logLine("To pair a phone or browser, run `quindle pair` in a terminal");
        return;
    }
    const auto code = core.pairingCodes().issue();
    const auto addresses = core.pairingAddresses(code.linkSecret);
    std::string text = "Pair a phone: scan the code, or open the address and type " +
                       code.digits.substr(0, 3) + " " + code.digits.substr(3) +
                       " (valid 5 minutes; `quindle pair` shows a new one)\n";
    // With https required the QR code opens the https address; a phone that does not trust
    // this computer yet opens the trust page first, and compares the fingerprint read here.
    const std::string secure = core.lanTls().secureAddress(addresses);
    const std::string& link = secure.empty() ? addresses.front() : secure;
    if (auto qr = QRCode::encode(link)) {
        for (const auto& line : renderQRCodeForTerminal(*qr, true)) {
            text += line + "\n";
        }
    }
    text += "  " + link.substr(0, link.find("/pair")) + "/pair";
    if (!secure.empty()) {
        text += "\nA phone that does not trust this computer yet opens " +
                LanTls::trustAddress(secure) +
                " first, and checks that it shows this SHA-256 fingerprint:\n  " +
                core.lanTls().fingerprintForReading();
    }
    // Composed here (the QR code's block characters and line breaks are ours), so written as is.
    logVerbatim(text);
}

}  // namespace

int runHeadless(bool remote) {
    AsioMainQueue mainQueue;
    // Installed first, so that an early Ctrl+C still shuts down in order.
    boost::asio::signal_set signals(mainQueue.context(), SIGINT, SIGTERM);
    signals.async_wait([&](const boost::system::error_code& ec, int signal) {
        if (ec) {
            return;
        }
        logLine(std::string("Stopping (") + (signal == SIGINT ? "SIGINT" : "SIGTERM") + ")");
        mainQueue.stop();
    });
    logLine(std::string("Quindle ") + kVersion + " (headless)");

    // Declared before the core, so that it and its store outlive it; the store drains its
    // writes at the end.
    LinuxSystem system(mainQueue, Paths::configDirectory());
    ConfigManager& config = system.config();
    logLine("Configuration: " + config.directory().string());

    AppCore core(mainQueue, config, system.services());
    // A tray app started later may take over this configuration (it asks the user first).
    core.setQuitHandler([&mainQueue] { mainQueue.stop(); });
    core.setNotifier(
        [](const std::string& title, const std::string& body) { logLine(title + ": " + body); });
    if (const auto failure = core.start()) {
        // Without the server nothing works; a service manager or the user must hear of it
        // rather than see a start-up that did not happen.
        logLine(*failure);
        logLine(
            "Quindle did not start: is another Quindle running? Stop it, or choose another "
            "port (\"serverPort\") in " +
            (config.directory() / "settings.json").string());
        core.stop();
        return 1;
    }
    core.startInput();
    logLine("Input: " + describe(core.state().input()));
    logLine("Recording: " + core.state().recorder());
    logLine("Follow the app in front: " + core.state().focus());
    // Later changes (permission given or refused, a session closed) are worth a line too.
    core.state().observe([&core, last = core.state().input()]() mutable {
        if (!(core.state().input() == last)) {
            last = core.state().input();
            logLine("Input: " + describe(last));
        }
    });
    printAddresses(core);
    printPairing(core);
    std::optional<HeadlessRemoteAccess> remoteAccess;
    if (remote) {
        remoteAccess.emplace(mainQueue, core.tunnel(), config.serverPort());
        remoteAccess->start();
    }
    logLine("Profiles: " + std::to_string(config.profilesSnapshot()->size()));
    logLine("Quindle started successfully!");

    mainQueue.run();
    if (remoteAccess) {
        remoteAccess->stop();
    }
    core.stop();
    logLine("Quindle stopped");
    return 0;
}

}  // namespace quindle
