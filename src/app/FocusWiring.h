#pragma once

#include <memory>
#include <string>

#include "app/SystemServices.h"
#include "model/ConfigManager.h"
#include "platform/FocusWatch.h"
#include "platform/MainQueue.h"
#include "server/FocusFollow.h"

namespace quindle {

/// @brief The application in front, as the connections that follow it see it: the focus watch
/// chosen at start-up feeds the server's FocusFollow for as long as this lives.
///
/// Made and destroyed on the main queue; must outlive the server that uses follow().
class FocusWiring {
  public:
    FocusWiring(MainQueue& mainQueue, ConfigManager& config, const SystemServices& system);
    ~FocusWiring();
    FocusWiring(const FocusWiring&) = delete;
    FocusWiring& operator=(const FocusWiring&) = delete;

    FocusFollow& follow() { return follow_; }

  private:
    FocusFollow follow_;
    std::unique_ptr<FocusWatch> watch_;
    std::unique_ptr<WatchSubscription> subscription_;
};

/// How the shells name the focus backend of @p choice: "X11", "wlroots", or the sentence that
/// says why the app in front cannot be followed.
std::string describeFocus(const FocusChoice& choice);

}  // namespace quindle
