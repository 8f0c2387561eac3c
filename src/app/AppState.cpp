#include "app/AppState.h"

namespace quindle {

void AppState::setServerRunning(bool running) {
    if (serverRunning_ != running) {
        serverRunning_ = running;
        notify();
    }
}

void AppState::setClientCount(std::size_t count) {
    if (clientCount_ != count) {
        clientCount_ = count;
        notify();
    }
}

void AppState::setInput(InputStatus status) {
    if (!(input_ == status)) {
        input_ = std::move(status);
        notify();
    }
}

void AppState::notify() {
    for (const auto& listener : listeners_) {
        listener();
    }
}

}  // namespace quindle
