#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/input/InputBackend.h"
#include "platform/input/InputSelection.h"

namespace quindle {

/// @brief The input layer as the rest of the program sees it: picks a backend at start-up
/// (probing without side effects), gets it ready on its own thread, publishes its state, and
/// forwards every KeyInjector call to it.
///
/// A call while no backend can send input fails with a DesktopError that says what to do
/// (answer the dialog, ask again, install the udev rule), never silently. Calls may come from
/// any thread; the status listener is called from the input thread.
class InputManager final : public KeyInjector {
  public:
    struct Hooks {
        /// Probes the session: probeInputEnvironment on this system (systemInputHooks).
        std::function<InputEnvironment(bool useUinput)> probe;
        /// Makes the backend for a kind; nullptr for none.
        std::function<std::unique_ptr<InputBackend>(InputBackendKind)> make;
        /// Whether the uinput setting is on, read at each selection.
        std::function<bool()> useUinput;
    };
    using StatusListener = std::function<void(const InputStatus&)>;

    explicit InputManager(Hooks hooks);
    ~InputManager() override;
    InputManager(const InputManager&) = delete;
    InputManager& operator=(const InputManager&) = delete;

    /// Called with every status change, from the input thread. Set before start().
    void observe(StatusListener listener) { listener_ = std::move(listener); }

    /// Probes and chooses a backend (status() tells which when this returns), then opens it on
    /// the input thread.
    void start();
    /// Probes and chooses again and opens the result: "Ask again" after the portal's dialog
    /// was refused, or after the uinput switch changed. Returns at once.
    void reselect();
    /// Blocks until the selection started last has finished (the backend opened or failed).
    void waitUntilSettled();

    InputStatus status() const;

    void pressKey(std::uint32_t keysym, KeyModifiers modifiers) override;
    void typeText(std::string_view text, KeyModifiers modifiers) override;
    void keyEvent(std::uint32_t evdevCode, bool pressed) override;
    void moveTo(int x, int y) override;
    void moveBy(int dx, int dy) override;
    void button(PointerButton which, bool pressed) override;
    void scroll(int vertical, int horizontal) override;
    void click(int x, int y) override;

    /// The message of an action that cannot send input in @p status.
    static std::string unavailableMessage(const InputStatus& status);

  private:
    void run();
    void open(const InputStatus& chosen);
    void setStatus(InputStatus status);
    /// The backend when it can send input; throws the unavailable message otherwise.
    std::shared_ptr<InputBackend> usable();

    Hooks hooks_;
    StatusListener listener_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    InputStatus status_;
    InputStatus chosen_;
    std::shared_ptr<InputBackend> backend_;
    unsigned requested_ = 0;  ///< selections asked for
    unsigned settled_ = 0;    ///< selections finished
    bool stopping_ = false;
    std::thread thread_;
};

/// The hooks that probe this system and make its backends; the portal's restore token is kept
/// in @p configDirectory.
InputManager::Hooks systemInputHooks(const std::string& configDirectory,
                                     std::function<bool()> useUinput);

/// The backend of @p kind on this system: XTest, the portal (restore token kept in
/// @p configDirectory), the wlroots protocols or uinput. nullptr for none.
std::unique_ptr<InputBackend> makeInputBackend(InputBackendKind kind,
                                               const std::string& configDirectory);

}  // namespace quindle
