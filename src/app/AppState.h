#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "platform/input/InputStatus.h"

namespace quindle {

/// @brief What the shell shows about the running core: whether the server listens, how many
/// clients are connected, and which input backend sends keys and clicks in what state.
/// Changed and observed on the main queue only.
class AppState {
public:
    using Listener = std::function<void()>;

    bool serverRunning() const { return serverRunning_; }
    std::size_t clientCount() const { return clientCount_; }

    void setServerRunning(bool running);
    void setClientCount(std::size_t count);
    const InputStatus& input() const { return input_; }
    void setInput(InputStatus status);
    /// Probes and opens the input backend again ("Ask again"); set by the core.
    void askInputAgain() const {
        if (askInputAgain_) {
            askInputAgain_();
        }
    }
    void setAskInputAgain(std::function<void()> ask) { askInputAgain_ = std::move(ask); }

    /// Called after every change.
    void observe(Listener listener) { listeners_.push_back(std::move(listener)); }

private:
    void notify();

    bool serverRunning_ = false;
    std::size_t clientCount_ = 0;
    InputStatus input_;
    std::function<void()> askInputAgain_;
    std::vector<Listener> listeners_;
};

}  // namespace quindle
