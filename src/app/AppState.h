#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "platform/ChangeListeners.h"
#include "platform/input/InputStatus.h"

namespace quindle {

/// @brief What the shell shows about the running core: whether the server listens, how many
/// clients are connected, why the deck could not be saved, which input backend sends keys
/// and clicks in what state, and which recorder records macros. Changed and observed on the
/// main queue only.
class AppState {
  public:
    using ListenerId = ChangeListeners::Id;

    bool serverRunning() const { return serverRunning_; }
    std::size_t clientCount() const { return clientCount_; }
    /// Why the last save failed ("Could not save profiles.json: …"); nothing when saving works.
    const std::optional<std::string>& saveError() const { return saveError_; }

    void setServerRunning(bool running);
    void setClientCount(std::size_t count);
    void setSaveError(std::optional<std::string> error);
    const InputStatus& input() const { return input_; }
    void setInput(InputStatus status);
    /// Probes and opens the input backend again ("Ask again"); set by the core.
    void askInputAgain() const {
        if (askInputAgain_) {
            askInputAgain_();
        }
    }
    void setAskInputAgain(std::function<void()> ask) { askInputAgain_ = std::move(ask); }
    /// The macro recorder and its state ("input devices: ready"); empty until the core says.
    const std::string& recorder() const { return recorder_; }
    void setRecorder(std::string recorder);
    /// Looks at the recorder again (its setting changed); set by the core.
    void recheckRecorder() const {
        if (recheckRecorder_) {
            recheckRecorder_();
        }
    }
    void setRecheckRecorder(std::function<void()> recheck) {
        recheckRecorder_ = std::move(recheck);
    }
    /// How the app in front is followed ("X11", "wlroots" or why it cannot be); empty until
    /// the core says.
    const std::string& focus() const { return focus_; }
    void setFocus(std::string focus);

    /// @p listener is called after every change until it is removed.
    ListenerId observe(std::function<void()> listener) {
        return listeners_.add(std::move(listener));
    }
    void removeObserver(ListenerId id) { listeners_.remove(id); }

  private:
    bool serverRunning_ = false;
    std::size_t clientCount_ = 0;
    std::optional<std::string> saveError_;
    InputStatus input_;
    std::function<void()> askInputAgain_;
    std::string recorder_;
    std::function<void()> recheckRecorder_;
    std::string focus_;
    ChangeListeners listeners_;
};

}  // namespace quindle
