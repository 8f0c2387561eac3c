#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace quindle {

/// @brief What the shell shows about the running core: whether the server listens and how
/// many clients are connected. Changed and observed on the main queue only.
class AppState {
public:
    using Listener = std::function<void()>;

    bool serverRunning() const { return serverRunning_; }
    std::size_t clientCount() const { return clientCount_; }

    void setServerRunning(bool running);
    void setClientCount(std::size_t count);

    /// Called after every change.
    void observe(Listener listener) { listeners_.push_back(std::move(listener)); }

private:
    void notify();

    bool serverRunning_ = false;
    std::size_t clientCount_ = 0;
    std::vector<Listener> listeners_;
};

}  // namespace quindle
