#include "platform/SessionInputCapture.h"

namespace quindle {

SessionInputCapture::SessionInputCapture(std::function<RecorderKind()> choose,
                                         std::unique_ptr<InputCapture> xrecord,
                                         std::unique_ptr<InputCapture> devices)
    : choose_(std::move(choose)), xrecord_(std::move(xrecord)), devices_(std::move(devices)) {}

InputCapture* SessionInputCapture::chosen(RecorderKind kind) const {
    switch (kind) {
        case RecorderKind::xrecord:
            return xrecord_.get();
        case RecorderKind::evdev:
            return devices_.get();
        case RecorderKind::none:
            break;
    }
    return nullptr;
}

CaptureAccess SessionInputCapture::access() {
    InputCapture* capture = chosen(choose_());
    return capture != nullptr ? capture->access() : CaptureAccess::notSwitchedOn;
}

std::unique_ptr<InputTap> SessionInputCapture::start(Handler handler) {
    InputCapture* capture = chosen(choose_());
    return capture != nullptr ? capture->start(std::move(handler)) : nullptr;
}

std::string SessionInputCapture::describe() {
    const RecorderKind kind = choose_();
    InputCapture* capture = chosen(kind);
    return describeRecorder(kind,
                            capture != nullptr ? capture->access() : CaptureAccess::notSwitchedOn);
}

std::string describeRecorder(RecorderKind recorder, CaptureAccess access) {
    std::string state;
    switch (access) {
        case CaptureAccess::ready:
            state = "ready";
            break;
        case CaptureAccess::unavailable:
            state = "unavailable (no X display with RECORD)";
            break;
        case CaptureAccess::notSwitchedOn:
            state = "off (switch on \"Record from input devices\")";
            break;
        case CaptureAccess::permissionMissing:
            state = "permission missing (join the input group)";
            break;
        case CaptureAccess::noDevices:
            state = "unavailable (no keyboard or mouse found)";
            break;
    }
    return recorderName(recorder) + ": " + state;
}

}  // namespace quindle
