#include "app/HeadlessShell.h"

#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <string>

#include "app/Version.h"
#include "model/ConfigManager.h"
#include "platform/AsioMainQueue.h"
#include "platform/Log.h"

namespace quindle {

int runHeadless() {
    AsioMainQueue mainQueue;
    logLine(std::string("Quindle ") + kVersion + " (headless)");

    ConfigManager& config = ConfigManager::shared();
    const auto profiles = config.profilesSnapshot();
    const AppSettings settings = config.loadSettings();
    logLine("Configuration: " + config.directory().string());
    logLine("Profiles: " + std::to_string(profiles->size()) +
            ", server port: " + std::to_string(settings.serverPort));

    boost::asio::signal_set signals(mainQueue.context(), SIGINT, SIGTERM);
    signals.async_wait([&](const boost::system::error_code& ec, int signal) {
        if (ec) {
            return;
        }
        logLine(std::string("Stopping (") + (signal == SIGINT ? "SIGINT" : "SIGTERM") + ")");
        mainQueue.stop();
    });
    mainQueue.run();
    return 0;
}

}  // namespace quindle
