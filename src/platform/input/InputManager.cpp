#include "platform/input/InputManager.h"

namespace quindle {

InputManager::InputManager(Hooks hooks) : hooks_(std::move(hooks)) {
    if (!hooks_.probe) {
        hooks_.probe = [](bool useUinput) {
            InputEnvironment nothing;
            nothing.useUinput = useUinput;
            return nothing;
        };
    }
    if (!hooks_.useUinput) {
        hooks_.useUinput = [] { return false; };
    }
    status_ = {InputBackendKind::none, InputState::unavailable, "not started yet"};
}

InputManager::~InputManager() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        if (backend_) {
            backend_->abort();  // a dialog nobody answers must not hold up the exit
        }
    }
    changed_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void InputManager::start() {
    // Probing is quick and changes nothing, so the choice is known when start() returns;
    // opening may wait on a dialog and happens on the input thread.
    const InputStatus chosen = chooseInputBackend(hooks_.probe(hooks_.useUinput()));
    {
        std::lock_guard lock(mutex_);
        chosen_ = chosen;
        ++requested_;
        if (backend_) {
            backend_->abort();  // a dialog still open gives way to the new request
        }
    }
    setStatus(chosen);
    if (!thread_.joinable()) {
        thread_ = std::thread([this] { run(); });
    }
    changed_.notify_all();
}

void InputManager::reselect() {
    start();
}

void InputManager::waitUntilSettled() {
    std::unique_lock lock(mutex_);
    const unsigned target = requested_;
    changed_.wait(lock, [this, target] { return settled_ >= target || stopping_; });
}

InputStatus InputManager::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

void InputManager::run() {
    for (;;) {
        unsigned target = 0;
        InputStatus chosen;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return stopping_ || settled_ < requested_; });
            if (stopping_) {
                return;
            }
            target = requested_;
            chosen = chosen_;
        }
        open(chosen);
        {
            std::lock_guard lock(mutex_);
            settled_ = target;
        }
        changed_.notify_all();
    }
}

void InputManager::open(const InputStatus& chosen) {
    {
        // The previous backend goes first: two portal sessions or uinput devices at once
        // would only confuse the desktop.
        std::lock_guard lock(mutex_);
        backend_.reset();
    }
    if (chosen.backend == InputBackendKind::none || !hooks_.make) {
        return;
    }
    std::shared_ptr<InputBackend> backend;
    try {
        backend = hooks_.make(chosen.backend);
        if (!backend) {
            setStatus({chosen.backend, InputState::unavailable, "not built into this program"});
            return;
        }
        const InputBackendKind kind = chosen.backend;
        backend->setStateListener([this, kind](InputState state, const std::string& reason) {
            setStatus({kind,
                       kind == InputBackendKind::xwayland && state == InputState::ready
                           ? InputState::limited
                           : state,
                       kind == InputBackendKind::xwayland && state == InputState::ready
                           ? "keys reach X11 windows only"
                           : reason});
        });
        {
            std::lock_guard lock(mutex_);
            backend_ = backend;
        }
        const InputState state = backend->open();
        if (state == InputState::ready) {
            setStatus({kind,
                       kind == InputBackendKind::xwayland ? InputState::limited : InputState::ready,
                       chosen.reason});
        }
    } catch (const std::exception& e) {
        // Nothing may escape the input thread; the reason is shown where the state is.
        setStatus({chosen.backend, InputState::unavailable, e.what()});
    }
}

void InputManager::setStatus(InputStatus status) {
    {
        std::lock_guard lock(mutex_);
        if (status_ == status) {
            return;
        }
        status_ = status;
    }
    if (listener_) {
        listener_(status);
    }
}

std::string InputManager::unavailableMessage(const InputStatus& status) {
    switch (status.state) {
        case InputState::waitingForPermission:
            return "Quindle is waiting for permission to send keys and clicks: answer the "
                   "desktop's remote control dialog, or choose \"Ask again\" in the Quindle menu";
        case InputState::permissionRefused:
            return "Permission to send keys and clicks was refused: choose \"Ask again\" in the "
                   "Quindle menu (or the General settings) and allow remote control";
        case InputState::ready:
        case InputState::limited:
        case InputState::unavailable:
            break;
    }
    return "Keys and clicks cannot be sent: " +
           (status.reason.empty() ? std::string("no input backend is available") : status.reason) +
           ". See the \"Wayland\" section of the README";
}

std::shared_ptr<InputBackend> InputManager::usable() {
    std::unique_lock lock(mutex_);
    // A backend that needs no permission is being opened: that takes a moment only.
    changed_.wait(lock, [this] {
        return settled_ >= requested_ || stopping_ ||
               (status_.state != InputState::ready && status_.state != InputState::limited);
    });
    if (backend_ && (status_.state == InputState::ready || status_.state == InputState::limited)) {
        return backend_;
    }
    throw DesktopError(unavailableMessage(status_));
}

void InputManager::pressKey(std::uint32_t keysym, KeyModifiers modifiers) {
    usable()->pressKey(keysym, modifiers);
}
void InputManager::typeText(std::string_view text, KeyModifiers modifiers) {
    usable()->typeText(text, modifiers);
}
void InputManager::keyEvent(std::uint32_t evdevCode, bool pressed) {
    usable()->keyEvent(evdevCode, pressed);
}
void InputManager::moveTo(int x, int y) {
    usable()->moveTo(x, y);
}
void InputManager::moveBy(int dx, int dy) {
    usable()->moveBy(dx, dy);
}
void InputManager::button(PointerButton which, bool pressed) {
    usable()->button(which, pressed);
}
void InputManager::scroll(int vertical, int horizontal) {
    usable()->scroll(vertical, horizontal);
}
void InputManager::click(int x, int y) {
    usable()->click(x, y);
}

}  // namespace quindle
