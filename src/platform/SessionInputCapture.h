#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/InputCapture.h"
#include "platform/input/InputSelection.h"

namespace quindle {

/// @brief The recorder of this session, chosen again at every check and start (so a changed
/// setting applies to the next recording): X RECORD on X11, the device recorder elsewhere when
/// it is switched on, otherwise none, which refuses with notSwitchedOn rather than record
/// nothing. Main queue, like every capture.
class SessionInputCapture final : public InputCapture {
  public:
    /// @param choose  which recorder applies now (chooseRecorder with the session and setting)
    SessionInputCapture(std::function<RecorderKind()> choose, std::unique_ptr<InputCapture> xrecord,
                        std::unique_ptr<InputCapture> devices);

    bool isTrusted() override { return access() == CaptureAccess::ready; }
    CaptureAccess access() override;
    std::unique_ptr<InputTap> start(Handler handler) override;

    /// The recorder and its state as the tray's Input row shows it, e.g.
    /// "input devices: permission missing (join the input group)".
    std::string describe();

  private:
    InputCapture* chosen(RecorderKind kind) const;

    std::function<RecorderKind()> choose_;
    std::unique_ptr<InputCapture> xrecord_;
    std::unique_ptr<InputCapture> devices_;
};

/// "X RECORD: ready", "none: off (switch on "Record from input devices")", ...
std::string describeRecorder(RecorderKind recorder, CaptureAccess access);

}  // namespace quindle
