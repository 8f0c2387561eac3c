#include "app/AppState.h"

namespace quindle {

void AppState::setServerRunning(bool running) {
    if (serverRunning_ != running) {
        serverRunning_ = running;
        listeners_.notify();
    }
}

void AppState::setClientCount(std::size_t count) {
    if (clientCount_ != count) {
        clientCount_ = count;
        listeners_.notify();
    }
}

void AppState::setSaveError(std::optional<std::string> error) {
    if (saveError_ != error) {
        saveError_ = std::move(error);
        listeners_.notify();
    }
}

void AppState::setInput(InputStatus status) {
    if (!(input_ == status)) {
        input_ = std::move(status);
        listeners_.notify();
    }
}

void AppState::setRecorder(std::string recorder) {
    if (recorder_ != recorder) {
        recorder_ = std::move(recorder);
        listeners_.notify();
    }
}

void AppState::setFocus(std::string focus) {
    if (focus_ != focus) {
        focus_ = std::move(focus);
        listeners_.notify();
    }
}

}  // namespace quindle
