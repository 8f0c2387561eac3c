#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <string>

#include "execution/ProgramPaths.h"
#include "platform/ProcessLauncher.h"

namespace quindle {

/// @brief Opens addresses in a browser, in argv form (never through a shell).
///
/// The browser is started and left running; it is watched for a short moment so that one
/// that fails at once (no display, bad address) is reported instead of claimed as opened.
class BrowserLauncher {
  public:
    BrowserLauncher(ProcessLauncher& processes, const ProgramPaths& programs,
                    std::chrono::milliseconds settleTime = std::chrono::milliseconds(1000))
        : processes_(processes), programs_(programs), settleTime_(settleTime) {}

    /// Opens @p url in the Chrome-style browser (google-chrome, chromium, chromium-browser on
    /// the search path, else the default browser through xdg-open).
    boost::asio::awaitable<void> openInChrome(std::string url);
    /// Opens @p url in the user's default browser (xdg-open, else the Chrome-style browser).
    boost::asio::awaitable<void> openInDefaultBrowser(std::string url);
    /// Starts the Chrome-style browser without an address.
    boost::asio::awaitable<void> startChrome();

  private:
    boost::asio::awaitable<void> launch(std::vector<std::string> candidates,
                                        std::optional<std::string> url);
    boost::asio::awaitable<void> watchLaunch(ProcessSpec spec, std::string target);

    ProcessLauncher& processes_;
    const ProgramPaths& programs_;
    std::chrono::milliseconds settleTime_;
};

}  // namespace quindle
