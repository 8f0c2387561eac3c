// The system side of the input layer: probing the session and making each backend.
//
// A libei backend (the portal's ConnectToEIS, RemoteDesktop version 2) fits in as one more
// InputBackendKind made here, its sources behind a CMake option, once Debian packages libei;
// Debian 12's portal (1.16, version 1) has no ConnectToEIS.
#include <cstdlib>

#include "platform/input/InputManager.h"
#include "platform/input/InputSelection.h"
#include "platform/linux/PortalInputBackend.h"
#include "platform/linux/UinputDevice.h"
#include "platform/linux/WlrootsInputBackend.h"

namespace quindle {
namespace {

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

/// XTest (on the X server or Xwayland) as an InputBackend.
class XTestInputBackend final : public InputBackend {
  public:
    void pressKey(std::uint32_t keysym, KeyModifiers modifiers) override {
        keys_->pressKey(keysym, modifiers);
    }
    void typeText(std::string_view text, KeyModifiers modifiers) override {
        keys_->typeText(text, modifiers);
    }
    void keyEvent(std::uint32_t evdevCode, bool pressed) override {
        keys_->keyEvent(evdevCode, pressed);
    }
    void moveTo(int x, int y) override { keys_->moveTo(x, y); }
    void moveBy(int dx, int dy) override { keys_->moveBy(dx, dy); }
    void button(PointerButton which, bool pressed) override { keys_->button(which, pressed); }
    void scroll(int vertical, int horizontal) override { keys_->scroll(vertical, horizontal); }
    void click(int x, int y) override { keys_->click(x, y); }

  private:
    std::unique_ptr<KeyInjector> keys_ = makeSystemKeyInjector();
};

}  // namespace

InputEnvironment readSessionVariables() {
    InputEnvironment env;
    env.sessionType = variable("XDG_SESSION_TYPE");
    env.hasDisplay = !variable("DISPLAY").empty();
    env.hasWaylandDisplay = !variable("WAYLAND_DISPLAY").empty();
    return env;
}

InputEnvironment probeInputEnvironment(bool useUinput) {
    InputEnvironment env = readSessionVariables();
    env.useUinput = useUinput;
    if (isX11Session(env)) {
        return env;  // XTest it is; nothing else needs asking
    }
    env.uinputWritable = useUinput && uinputWritable();
    if (!(env.useUinput && env.uinputWritable)) {
        env.portalVersion = probeRemoteDesktopPortal();
    }
    if (env.hasWaylandDisplay && !env.portalVersion) {
        const WaylandGlobals globals = probeWaylandGlobals();
        env.wlrVirtualKeyboard = globals.virtualKeyboard;
        env.wlrVirtualPointer = globals.virtualPointer;
    }
    return env;
}

std::unique_ptr<InputBackend> makeInputBackend(InputBackendKind kind,
                                               const std::string& configDirectory) {
    switch (kind) {
        case InputBackendKind::xtest:
        case InputBackendKind::xwayland:
            return std::make_unique<XTestInputBackend>();
        case InputBackendKind::uinput:
            return makeSystemUinputBackend();
        case InputBackendKind::portal:
            return makePortalInputBackend(std::filesystem::path(configDirectory) /
                                          "portal-restore-token");
        case InputBackendKind::wlroots:
            return makeWlrootsInputBackend();
        case InputBackendKind::none:
            break;
    }
    return nullptr;
}

}  // namespace quindle

namespace quindle {

InputManager::Hooks systemInputHooks(const std::string& configDirectory,
                                     std::function<bool()> useUinput) {
    InputManager::Hooks hooks;
    hooks.probe = probeInputEnvironment;
    hooks.make = [configDirectory](InputBackendKind kind) {
        return makeInputBackend(kind, configDirectory);
    };
    hooks.useUinput = std::move(useUinput);
    return hooks;
}

}  // namespace quindle
