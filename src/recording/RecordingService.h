#pragma once

#include <boost/json/object.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/InputCapture.h"
#include "platform/MainQueue.h"
#include "recording/RecordedEvent.h"
#include "recording/RecordingError.h"
#include "recording/RecordingResult.h"

namespace quindle {

/// @brief Records the user's keyboard and mouse input for one client at a time, so that the
/// sequence can become a script (see generateAppleScript).
///
/// The service lives on the main queue: the plain operations must be called there, and its
/// state changes only there. Other threads use the ...Async forms, which queue the operation
/// on the main queue and call the completion there with the outcome. The service must outlive
/// the capture and main queue it is given; work queued after its destruction is dropped.
class RecordingService {
  public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    RecordingService(MainQueue& mainQueue, InputCapture& capture, Now now = &Clock::now);
    ~RecordingService();
    RecordingService(const RecordingService&) = delete;
    RecordingService& operator=(const RecordingService&) = delete;

    /// Starts a recording owned by @p clientId; an error when one is already running, input
    /// may not be observed, or the capture cannot be set up (the service then stays idle).
    std::optional<RecordingError> startRecording(const std::string& clientId);

    /// Stops the recording and hands over its events. Fails, changing nothing, when nothing is
    /// recorded or when @p clientId is given and another client owns the recording.
    RecordingResult stopRecording(const std::optional<std::string>& clientId);

    /// Ends a running recording and discards its events.
    void forceStop();

    /// forceStop() when a recording runs and @p clientId owns it; true when it did. This is the
    /// call for a connection that closes.
    bool forceStopIfOwnedBy(const std::string& clientId);

    /// {"isRecording": bool, "clientId": owner or "", "eventCount": int, "duration": seconds}.
    boost::json::object getStatus() const;

    bool isRecording() const { return isRecording_; }
    const std::vector<RecordedEvent>& recordedEvents() const { return recordedEvents_; }
    const std::optional<std::string>& recordingClientId() const { return recordingClientId_; }

    // Callable from any thread. Completions run on the main queue.
    void startRecordingAsync(std::string clientId,
                             std::function<void(std::optional<RecordingError>)> completion);
    void stopRecordingAsync(std::optional<std::string> clientId,
                            std::function<void(RecordingResult)> completion);
    void getStatusAsync(std::function<void(boost::json::object)> completion);
    void forceStopIfOwnedByAsync(std::string clientId, std::function<void(bool)> completion = {});

  private:
    void handleEvent(const InputEvent& event);
    void releaseTap();
    /// Runs @p fn on the main queue unless the service is gone by then.
    void onMainQueue(std::function<void()> fn);

    MainQueue& mainQueue_;
    InputCapture& capture_;
    Now now_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);

    bool isRecording_ = false;
    std::vector<RecordedEvent> recordedEvents_;
    std::optional<std::string> recordingClientId_;
    std::optional<Clock::time_point> recordingStartTime_;
    std::unique_ptr<InputTap> eventTap_;
    std::optional<Clock::time_point> lastEventTime_;
};

}  // namespace quindle
