#include "app/HeadlessShell.h"

#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <optional>
#include <string>

#include "app/AppCore.h"
#include "app/Version.h"
#include "model/ConfigManager.h"
#include "platform/AsioMainQueue.h"
#include "platform/Log.h"
#include "platform/NetworkAddresses.h"
#include "remote/HeadlessRemoteAccess.h"

namespace quindle {
namespace {

/// Where phones should point their browser.
void printAddresses(int port) {
    const auto addresses = localIPv4Addresses();
    if (addresses.empty()) {
        logLine("Open http://localhost:" + std::to_string(port) + "/ in a browser on this computer");
        return;
    }
    logLine("Open this address on a phone or browser on the same network:");
    for (const auto& address : addresses) {
        logLine("  http://" + address + ":" + std::to_string(port) + "/");
    }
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

    ConfigManager& config = ConfigManager::shared();
    logLine("Configuration: " + config.directory().string());

    AppCore core(mainQueue, config);
    if (const auto failure = core.start()) {
        // Without the server nothing works; a service manager or the user must hear of it
        // rather than see a start-up that did not happen.
        logLine(*failure);
        logLine("Quindle did not start: is another Quindle running? Stop it, or choose another "
                "port (\"serverPort\") in " + (config.directory() / "settings.json").string());
        core.stop();
        return 1;
    }
    printAddresses(core.listeningPort());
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
