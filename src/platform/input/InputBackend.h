#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "platform/KeyInjector.h"
#include "platform/input/InputStatus.h"

namespace quindle {

/// @brief One way of sending input (XTest, the portal, the wlroots protocols, uinput): the
/// KeyInjector calls plus the steps before them.
///
/// open() runs once on the input thread before any call; it may block while the user answers
/// a permission dialog. Backends whose state changes later (the desktop closes the portal
/// session, the user refuses it when it reopens) say so through the state listener, from the
/// thread that noticed.
class InputBackend : public KeyInjector {
  public:
    using StateListener = std::function<void(InputState state, const std::string& reason)>;

    /// Gets ready: connects, creates the virtual devices, asks for permission. Returns the
    /// state it ends in (ready, or permissionRefused with the listener told why). Throws
    /// DesktopError when the backend cannot be used at all.
    virtual InputState open() { return InputState::ready; }

    /// Makes a blocked open() give up soon (the program is ending); any thread may call it.
    virtual void abort() {}

    /// Set once, before open().
    void setStateListener(StateListener listener) { listener_ = std::move(listener); }

  protected:
    void reportState(InputState state, const std::string& reason = {}) {
        if (listener_) {
            listener_(state, reason);
        }
    }

  private:
    StateListener listener_;
};

}  // namespace quindle
