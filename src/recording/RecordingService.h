#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/InputCapture.h"
#include "platform/MainQueue.h"
#include "platform/MainQueueGate.h"
#include "recording/RecordedEvent.h"
#include "recording/RecordingError.h"
#include "recording/RecordingResult.h"

namespace quindle {

/// @brief Records the user's keyboard and mouse input for one client at a time, so that the
/// sequence can become a script (see generateAppleScript).
///
/// The service lives on the main queue: the plain operations must be called there, and its
/// state changes only there. Coroutines on other threads await the request... forms, which run
/// the operation on the main queue and resume the coroutine on its own executor with the
/// outcome. The service must outlive the capture and main queue it is given, and every
/// coroutine awaiting it; work queued after its destruction is dropped.
class RecordingService {
  public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    /// A recording ends by itself after this long.
    static constexpr std::chrono::minutes kMaxRecordingLength{10};
    /// How long a recording outlives its connection, waiting for the same device to come
    /// back (a phone that locked its screen while the user types at the desk).
    static constexpr std::chrono::seconds kReattachGrace{60};

    /// The connection that started a recording and the paired device it belongs to (empty
    /// when it was admitted otherwise).
    struct Owner {
        std::string connectionId;
        std::string deviceId;
    };

    /// Runs a function on the main queue after a delay; the recording's time limits use it.
    using Scheduler = std::function<void(std::chrono::milliseconds, std::function<void()>)>;

    RecordingService(MainQueue& mainQueue, InputCapture& capture, Now now = &Clock::now);
    ~RecordingService();
    RecordingService(const RecordingService&) = delete;
    RecordingService& operator=(const RecordingService&) = delete;

    /// Starts a recording owned by @p clientId; an error when one is already running, input
    /// may not be observed, or the capture cannot be set up (the service then stays idle).
    std::optional<RecordingError> startRecording(const std::string& clientId, Owner owner = {});

    /// Where the time limits are scheduled; without one they are not enforced. Main queue.
    void setScheduler(Scheduler scheduler) { scheduler_ = std::move(scheduler); }

    /// The owning connection has closed: the recording stops now when it has no device, or
    /// after kReattachGrace unless a connection of the same device attaches.
    void ownerLeft(const std::string& connectionId);
    /// A connection of @p deviceId has opened; it takes over a recording its device owns.
    void ownerAttached(const std::string& connectionId, const std::string& deviceId);

    /// Stops the recording and hands over its events. Fails, changing nothing, when nothing is
    /// recorded or when @p clientId is given and another client owns the recording.
    RecordingResult stopRecording(const std::optional<std::string>& clientId,
                                  const std::optional<Owner>& requester = std::nullopt);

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

    // startRecording, stopRecording and getStatus for a coroutine on any executor: run on the
    // main queue, resuming the coroutine on its own executor. Each gives up after @p limit and
    // yields nothing then; the operation itself may still run later.
    using StartOutcome = std::optional<RecordingError>;
    boost::asio::awaitable<std::optional<StartOutcome>> requestStart(
        std::string clientId, Owner owner, std::chrono::milliseconds limit);
    boost::asio::awaitable<std::optional<RecordingResult>> requestStop(
        std::optional<std::string> clientId, Owner requester, std::chrono::milliseconds limit);
    boost::asio::awaitable<std::optional<boost::json::object>> requestStatus(
        std::chrono::milliseconds limit);

    // Callable from any thread: queued for the main queue, where nothing answers them.
    void queueOwnerLeft(std::string connectionId);
    void queueOwnerAttached(std::string connectionId, std::string deviceId);

  private:
    void handleEvent(const InputEvent& event);
    void releaseTap();
    /// Runs @p operation on the main queue and awaits its result for at most @p limit.
    template <typename T>
    boost::asio::awaitable<std::optional<T>> request(std::function<T()> operation,
                                                     std::chrono::milliseconds limit);
    /// forceStop() after @p delay when the same recording still runs (and, with
    /// @p onlyWhileOwnerGone, its owner has not come back).
    void stopLater(std::chrono::milliseconds delay, const char* why, bool onlyWhileOwnerGone);

    MainQueue& mainQueue_;
    InputCapture& capture_;
    Now now_;
    /// Work for this service from the capture thread and the network threads, which may come
    /// after the service is gone; closed by the destructor.
    std::shared_ptr<MainQueueGate> gate_ = MainQueueGate::open(mainQueue_);

    bool isRecording_ = false;
    std::vector<RecordedEvent> recordedEvents_;
    std::optional<std::string> recordingClientId_;
    std::optional<Clock::time_point> recordingStartTime_;
    std::unique_ptr<InputTap> eventTap_;
    std::optional<Clock::time_point> lastEventTime_;
    Owner owner_;
    bool ownerGone_ = false;
    std::uint64_t recordingNumber_ = 0;
    Scheduler scheduler_;
};

}  // namespace quindle
