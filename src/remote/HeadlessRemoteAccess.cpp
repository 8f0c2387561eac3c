#include "remote/HeadlessRemoteAccess.h"

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <csignal>

#include "platform/Log.h"
#include "remote/PairingCode.h"
#include "remote/QRCode.h"

namespace quindle {

HeadlessRemoteAccess::Options HeadlessRemoteAccess::forStandardOutput() {
    const bool terminal = ::isatty(STDOUT_FILENO) == 1;
    // The pairing text is ours: several lines and, on a terminal, the QR code's colours.
    return Options{terminal, terminal, [](std::string_view text) { logVerbatim(text); }};
}

HeadlessRemoteAccess::HeadlessRemoteAccess(AsioMainQueue& mainQueue, TunnelService& tunnel,
                                           int serverPort, Options options)
    : mainQueue_(mainQueue),
      tunnel_(tunnel),
      serverPort_(serverPort),
      options_(std::move(options)),
      regenerateSignal_(mainQueue.context()) {
    if (!options_.print) {
        options_.print = [](std::string_view text) { logVerbatim(text); };
    }
}

HeadlessRemoteAccess::~HeadlessRemoteAccess() {
    if (listener_) {
        tunnel_.removeListener(*listener_);
    }
    boost::system::error_code ignored;
    regenerateSignal_.cancel(ignored);
}

void HeadlessRemoteAccess::start() {
    if (!listener_) {
        listener_ = tunnel_.addListener([this] { tunnelChanged(); });
    }
    boost::system::error_code ec;
    regenerateSignal_.add(SIGUSR1, ec);
    if (ec) {
        logLine("Remote access: SIGUSR1 cannot be watched (" + ec.message() + ")");
    } else {
        watchSignal();
    }

    if (tunnel_.getCloudflaredPath()) {
        tunnel_.startTunnel(serverPort_);
        return;
    }
    boost::asio::co_spawn(
        mainQueue_.context(),
        [this, alive = std::weak_ptr<bool>(alive_)]() -> boost::asio::awaitable<void> {
            try {
                co_await tunnel_.downloadCloudflared();
            } catch (const std::exception& error) {
                logLine(std::string("Failed to download cloudflared: ") + error.what());
                co_return;
            }
            if (!alive.expired() && !stopped_) {
                tunnel_.startTunnel(serverPort_);
            }
        },
        boost::asio::detached);
}

void HeadlessRemoteAccess::stop() {
    if (stopped_) {
        return;
    }
    stopped_ = true;
    boost::system::error_code ignored;
    regenerateSignal_.cancel(ignored);
    tunnel_.stopTunnel();
}

void HeadlessRemoteAccess::watchSignal() {
    regenerateSignal_.async_wait(
        [this, alive = std::weak_ptr<bool>(alive_)](const boost::system::error_code& ec, int) {
            if (ec || alive.expired()) {
                return;  // cancelled at stop or destruction
            }
            if (tunnel_.isRunning()) {
                tunnel_.regenerateToken();
            } else {
                logLine("Remote access is not running: no token to regenerate");
            }
            watchSignal();
        });
}

void HeadlessRemoteAccess::tunnelChanged() {
    const auto url = tunnel_.authenticatedURL();
    if (url == lastShown_) {
        return;
    }
    lastShown_ = url;
    if (url) {
        options_.print(pairingText(*url, tunnel_.tunnelURL().value_or(std::string())));
    }
}

std::string HeadlessRemoteAccess::pairingText(const std::string& connection,
                                              const std::string& tunnelURL) const {
    if (!options_.showToken) {
        return "Remote access: " + tunnelURL +
               "\n  The pairing address and its QR code hold the access token and are shown"
               " only when standard output is a terminal.";
    }
    std::string text = "Remote access: " + connection + "\n";
    if (auto code = QRCode::encode(connection)) {
        for (const auto& line : renderQRCodeForTerminal(*code, options_.colours)) {
            text += line + "\n";
        }
    }
    text += "Scan the code with a phone, or open the address above. For a new token: kill -USR1 " +
            std::to_string(::getpid());
    return text;
}

}  // namespace quindle
