#pragma once

#include <boost/asio/signal_set.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/AsioMainQueue.h"
#include "remote/TunnelService.h"

namespace quindle {

/// @brief Remote access for the headless shell: starts the tunnel at start-up (downloading
/// the tool first when none is installed) and prints the connection string and its QR code
/// whenever they change. SIGUSR1 regenerates the access token, like the panel's
/// "Regenerate Token"; the new code is printed as soon as it is in effect.
///
/// Lives on the main thread of the headless shell and must be destroyed there, before
/// @p tunnel and the main queue.
class HeadlessRemoteAccess {
  public:
    struct Options {
        /// Print the token (in the address and the QR code). Off when standard output is not
        /// a terminal, so that the token does not end up in a log file or the journal.
        bool showToken = true;
        /// Force white-on-black for the QR code with ANSI colours.
        bool colours = true;
        /// Where the text goes; each call is one block of whole lines.
        std::function<void(std::string_view)> print;
    };

    /// Options for the process's standard output: token and colours only on a terminal.
    static Options forStandardOutput();

    HeadlessRemoteAccess(AsioMainQueue& mainQueue, TunnelService& tunnel, int serverPort,
                         Options options = forStandardOutput());
    ~HeadlessRemoteAccess();
    HeadlessRemoteAccess(const HeadlessRemoteAccess&) = delete;
    HeadlessRemoteAccess& operator=(const HeadlessRemoteAccess&) = delete;

    /// Starts watching SIGUSR1 and the tunnel, and starts the tunnel.
    void start();
    /// Stops the tunnel and the signal watch. Call at shutdown: the tool would otherwise
    /// keep the public address open after Quindle has gone.
    void stop();

    /// What start() prints for @p connection; exposed for tests.
    std::string pairingText(const std::string& connection, const std::string& tunnelURL) const;

  private:
    void tunnelChanged();
    void watchSignal();

    AsioMainQueue& mainQueue_;
    TunnelService& tunnel_;
    int serverPort_;
    Options options_;
    boost::asio::signal_set regenerateSignal_;
    std::optional<TunnelService::ListenerId> listener_;
    std::optional<std::string> lastShown_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool stopped_ = false;
};

}  // namespace quindle
