#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>

#include "execution/BrowserLauncher.h"

namespace quindle {

/// @brief Opens addresses in the Chrome-style browser: google-chrome, chromium or
/// chromium-browser from the search path, else the default browser through xdg-open. The
/// address is one argument of the browser, never shell or script text.
class ChromeController {
  public:
    ChromeController(ProcessLauncher& processes, const ProgramPaths& programs)
        : browser_(processes, programs) {}

    /// "Opened {url}". A browser that cannot be found or fails at once raises
    /// ProcessLaunchError.
    boost::asio::awaitable<std::string> openURL(std::string url) {
        co_await browser_.openInChrome(url);
        co_return "Opened " + url;
    }

  private:
    BrowserLauncher browser_;
};

}  // namespace quindle
