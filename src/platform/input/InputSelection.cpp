#include "platform/input/InputSelection.h"

namespace quindle {

std::string backendName(InputBackendKind backend) {
    switch (backend) {
        case InputBackendKind::xtest:
            return "XTest (X11)";
        case InputBackendKind::uinput:
            return "uinput";
        case InputBackendKind::portal:
            return "RemoteDesktop portal";
        case InputBackendKind::wlroots:
            return "wlroots virtual keyboard";
        case InputBackendKind::xwayland:
            return "XTest via Xwayland";
        case InputBackendKind::none:
            break;
    }
    return "none";
}

std::string stateName(InputState state) {
    switch (state) {
        case InputState::ready:
            return "ready";
        case InputState::waitingForPermission:
            return "waiting for permission";
        case InputState::permissionRefused:
            return "permission refused";
        case InputState::limited:
            return "limited";
        case InputState::unavailable:
            break;
    }
    return "unavailable";
}

std::string describe(const InputStatus& status) {
    std::string text = backendName(status.backend) + ": " + stateName(status.state);
    if (!status.reason.empty()) {
        text += " (" + status.reason + ")";
    }
    return text;
}

bool isX11Session(const InputEnvironment& env) {
    return env.sessionType == "x11" ||
           (env.hasDisplay && !env.hasWaylandDisplay && env.sessionType != "wayland");
}

RecorderKind chooseRecorder(const InputEnvironment& env, bool recordFromInputDevices) {
    if (isX11Session(env)) {
        return RecorderKind::xrecord;
    }
    return recordFromInputDevices ? RecorderKind::evdev : RecorderKind::none;
}

std::string recorderName(RecorderKind recorder) {
    switch (recorder) {
        case RecorderKind::xrecord:
            return "X RECORD";
        case RecorderKind::evdev:
            return "input devices";
        case RecorderKind::none:
            break;
    }
    return "none";
}

InputStatus chooseInputBackend(const InputEnvironment& env) {
    if (isX11Session(env)) {
        return {InputBackendKind::xtest, InputState::ready, {}};
    }
    if (env.useUinput && env.uinputWritable) {
        return {InputBackendKind::uinput, InputState::ready, {}};
    }
    if (env.portalVersion && *env.portalVersion >= 1) {
        return {InputBackendKind::portal, InputState::waitingForPermission, {}};
    }
    if (env.wlrVirtualKeyboard && env.wlrVirtualPointer) {
        return {InputBackendKind::wlroots, InputState::ready, {}};
    }
    if (env.hasDisplay) {
        return {InputBackendKind::xwayland, InputState::limited, "keys reach X11 windows only"};
    }
    if (env.useUinput) {
        return {InputBackendKind::none, InputState::unavailable,
                "/dev/uinput is not writable: install the udev rule and log in again"};
    }
    return {InputBackendKind::none, InputState::unavailable,
            "no display, portal or compositor support found; switch on \"Use uinput\" in the "
            "General settings"};
}

}  // namespace quindle
