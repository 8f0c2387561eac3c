#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/InputCapture.h"
#include "platform/MainQueue.h"

namespace quindle {

/// @brief An InputCapture that replays a scripted list of events instead of watching real
/// input, for tests and for machines without an event source.
///
/// Events reach the handler through the main queue, as with the real capture. emit() may be
/// called from any thread; everything else on the main queue.
class FakeInputCapture final : public InputCapture {
  public:
    explicit FakeInputCapture(MainQueue& mainQueue) : mainQueue_(mainQueue) {}

    void setTrusted(bool trusted) { trusted_ = trusted; }
    /// What access() answers from now on (by default: from setTrusted).
    void setAccess(CaptureAccess access) { access_ = access; }
    /// When false, start() fails as if the capture could not be set up.
    void setStartSucceeds(bool succeeds) { startSucceeds_ = succeeds; }
    /// Events queued, in order, as soon as a capture starts.
    void setScript(std::vector<InputEvent> events) { script_ = std::move(events); }

    /// Queues one event for the running capture; false when none is running.
    bool emit(const InputEvent& event);

    bool running() const;
    int startCount() const { return startCount_; }

    bool isTrusted() override { return trusted_; }
    CaptureAccess access() override { return access_ ? *access_ : InputCapture::access(); }
    std::unique_ptr<InputTap> start(Handler handler) override;

  private:
    struct Session;
    class Tap;

    MainQueue& mainQueue_;
    bool trusted_ = true;
    std::optional<CaptureAccess> access_;
    bool startSucceeds_ = true;
    int startCount_ = 0;
    std::vector<InputEvent> script_;
    mutable std::mutex mutex_;
    std::weak_ptr<Session> current_;
};

}  // namespace quindle
