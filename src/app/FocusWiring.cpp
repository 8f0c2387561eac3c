#include "app/FocusWiring.h"

namespace quindle {

FocusWiring::FocusWiring(MainQueue& mainQueue, ConfigManager& config, const SystemServices& system)
    : follow_(config) {
    if (system.focusWatch) {
        watch_ = system.focusWatch(mainQueue);
    }
    if (!watch_) {
        follow_.focused({}, system.focus.reason.empty()
                                ? "This computer does not follow the app in front."
                                : system.focus.reason);
        return;
    }
    subscription_ = watch_->subscribe(
        [this](const FocusStatus& status) { follow_.focused(status.appId, status.error); });
}

// The subscription ends before the watch it belongs to.
FocusWiring::~FocusWiring() {
    subscription_.reset();
    watch_.reset();
}

std::string describeFocus(const FocusChoice& choice) {
    if (choice.backend != FocusBackend::none) {
        return focusBackendName(choice.backend);
    }
    return choice.reason.empty() ? "not available" : choice.reason;
}

}  // namespace quindle
