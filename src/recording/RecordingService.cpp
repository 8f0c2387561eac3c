#include "recording/RecordingService.h"

#include <charconv>
#include <cstdio>

#include "platform/AsyncBridges.h"
#include "platform/Log.h"
#include "platform/Utf8.h"
#include "recording/KeyNames.h"

namespace quindle {
namespace {

double secondsBetween(RecordingService::Clock::time_point from,
                      RecordingService::Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

/// Shortest text that reads back as @p value, always with a fraction or exponent ("10.0").
std::string decimal(double value) {
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, ec == std::errc() ? end : buffer);
    if (text.find_first_of(".eni") == std::string::npos) {
        text += ".0";
    }
    return text;
}

std::string oneDecimal(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.1f", value);
    return buffer;
}

std::string quotedList(const std::vector<std::string>& names) {
    std::string text = "[";
    for (std::size_t i = 0; i < names.size(); ++i) {
        text += (i == 0 ? "\"" : ", \"") + names[i] + "\"";
    }
    return text + "]";
}

/// Why a recording cannot start with the capture in @p access, logged; nothing when it can.
std::optional<RecordingError> refusal(CaptureAccess access) {
    switch (access) {
        case CaptureAccess::ready:
            return std::nullopt;
        case CaptureAccess::unavailable:
            logLine("RecordingService: Accessibility permission not granted");
            return RecordingError::accessibilityPermissionDenied;
        case CaptureAccess::notSwitchedOn:
            logLine(
                "RecordingService: No recorder can see input here: recording from input "
                "devices is switched off");
            return RecordingError::inputDevicesNotSwitchedOn;
        case CaptureAccess::permissionMissing:
            logLine(
                "RecordingService: No recorder can see input here: the input devices may "
                "not be read");
            return RecordingError::inputDevicesNotReadable;
        case CaptureAccess::noDevices:
            logLine(
                "RecordingService: No recorder can see input here: no keyboard or mouse "
                "found");
            return RecordingError::noInputDevices;
    }
    return RecordingError::accessibilityPermissionDenied;
}

/// A key as the console may show it: its name for keys that type nothing ("return", "F5"),
/// but never what was typed, which may be a password.
std::string shownKey(const std::string& name) {
    const bool typesCharacter = name == "space" || countCodePoints(name) == 1;
    return typesCharacter ? "\u2022" : name;
}

}  // namespace

RecordingService::RecordingService(MainQueue& mainQueue, InputCapture& capture, Now now)
    : mainQueue_(mainQueue), capture_(capture), now_(std::move(now)) {}

RecordingService::~RecordingService() {
    gate_->close();
    releaseTap();
}

std::optional<RecordingError> RecordingService::startRecording(const std::string& clientId,
                                                               Owner owner) {
    if (isRecording_) {
        return RecordingError::alreadyRecording;
    }
    if (const auto refused = refusal(capture_.access())) {
        return refused;
    }

    recordedEvents_.clear();
    recordingStartTime_ = now_();
    lastEventTime_ = recordingStartTime_;
    recordingClientId_ = clientId;
    isRecording_ = true;

    eventTap_ = capture_.start([this, gate = gate_](const InputEvent& event) {
        if (gate->isOpen()) {
            handleEvent(event);
        }
    });
    if (!eventTap_) {
        logLine("RecordingService: Failed to create event tap");
        isRecording_ = false;
        recordingClientId_.reset();
        recordingStartTime_.reset();
        return RecordingError::failedToCreateEventTap;
    }
    owner_ = std::move(owner);
    ownerGone_ = false;
    ++recordingNumber_;
    stopLater(kMaxRecordingLength, "it reached its maximum length", false);
    logLine("RecordingService: Started recording for client " + clientId);
    return std::nullopt;
}

void RecordingService::handleEvent(const InputEvent& input) {
    if (!isRecording_) {
        return;
    }
    // Every delivered event restarts the interval, whether it is recorded or not.
    const double delay = lastEventTime_ ? secondsBetween(*lastEventTime_, input.time) : 0.0;
    lastEventTime_ = input.time;

    RecordedEvent event;
    event.delay = delay;
    switch (input.kind) {
        case InputEvent::Kind::leftMouseDown:
        case InputEvent::Kind::rightMouseDown: {
            const bool left = input.kind == InputEvent::Kind::leftMouseDown;
            event.type = left ? EventType::leftClick : EventType::rightClick;
            if (!input.positionKnown) {
                // Replayed where the pointer is then.
                logLine(std::string("RecordingService: ") + (left ? "Left" : "Right") +
                        " click at the pointer's position");
                break;
            }
            event.x = input.x;
            event.y = input.y;
            logLine(std::string("RecordingService: ") + (left ? "Left" : "Right") + " click at (" +
                    decimal(input.x) + ", " + decimal(input.y) + ")");
            break;
        }
        case InputEvent::Kind::keyDown:
            event.type = EventType::keyDown;
            event.keyCode = input.keyCode;
            event.character = keyCodeToChar(input.keyCode).value_or("");
            event.modifiers = extractModifiers(input.flags);
            logLine("RecordingService: Key '" + shownKey(*event.character) + "' code=" +
                    std::to_string(input.keyCode) + " modifiers=" + quotedList(event.modifiers));
            break;
        case InputEvent::Kind::other:
            return;
    }
    // Appended behind everything already queued, so a stop that is queued first does not see
    // this event in its result.
    gate_->post([this, event = std::move(event)]() mutable {
        recordedEvents_.push_back(std::move(event));
    });
}

RecordingResult RecordingService::stopRecording(const std::optional<std::string>& clientId,
                                                const std::optional<Owner>& requester) {
    // Only the connection that started the recording, or another connection of the same
    // paired device, may collect what was typed.
    const bool foreignRequester =
        requester && isRecording_ && requester->connectionId != owner_.connectionId &&
        (owner_.deviceId.empty() || requester->deviceId != owner_.deviceId);
    if (foreignRequester) {
        logLine("RecordingService: Connection " + requester->connectionId +
                " tried to stop a recording it does not own");
        return RecordingResult::failure("Recording was started by a different client");
    }
    if (clientId && recordingClientId_ && *clientId != *recordingClientId_) {
        logLine("RecordingService: Client " + *clientId + " tried to stop recording owned by " +
                *recordingClientId_);
        return RecordingResult::failure("Recording was started by a different client");
    }
    if (!isRecording_) {
        return RecordingResult::failure("No recording in progress");
    }
    const double duration =
        recordingStartTime_ ? secondsBetween(*recordingStartTime_, now_()) : 0.0;
    isRecording_ = false;
    releaseTap();

    RecordingResult result;
    result.success = true;
    result.events = recordedEvents_;
    result.duration = duration;

    const std::string owner = recordingClientId_.value_or("unknown");
    recordingClientId_.reset();
    recordingStartTime_.reset();
    logLine("RecordingService: Stopped recording for client " + owner + " with " +
            std::to_string(result.events.size()) + " events, duration: " + oneDecimal(duration) +
            "s");
    return result;
}

void RecordingService::forceStop() {
    if (!isRecording_) {
        return;
    }
    logLine("RecordingService: Force stopping recording");
    isRecording_ = false;
    releaseTap();
    recordedEvents_.clear();
    recordingClientId_.reset();
    recordingStartTime_.reset();
}

void RecordingService::stopLater(std::chrono::milliseconds delay, const char* why,
                                 bool onlyWhileOwnerGone) {
    if (!scheduler_) {
        return;
    }
    scheduler_(delay, [this, gate = gate_, number = recordingNumber_, why, onlyWhileOwnerGone] {
        if (!gate->isOpen() || !isRecording_ || recordingNumber_ != number) {
            return;
        }
        if (onlyWhileOwnerGone && !ownerGone_) {
            return;
        }
        logLine(std::string("RecordingService: Stopping the recording: ") + why);
        forceStop();
    });
}

void RecordingService::ownerLeft(const std::string& connectionId) {
    if (!isRecording_ || owner_.connectionId != connectionId) {
        return;
    }
    if (owner_.deviceId.empty()) {
        logLine("RecordingService: Stopping the recording: its connection closed");
        forceStop();
        return;
    }
    ownerGone_ = true;
    stopLater(kReattachGrace, "its owner did not come back", true);
}

void RecordingService::ownerAttached(const std::string& connectionId, const std::string& deviceId) {
    if (isRecording_ && !deviceId.empty() && owner_.deviceId == deviceId) {
        owner_.connectionId = connectionId;
        ownerGone_ = false;
    }
}

bool RecordingService::forceStopIfOwnedBy(const std::string& clientId) {
    if (!isRecording_ || recordingClientId_ != clientId) {
        return false;
    }
    forceStop();
    return true;
}

boost::json::object RecordingService::getStatus() const {
    boost::json::object status;
    status["isRecording"] = isRecording_;
    status["clientId"] = recordingClientId_.value_or("");
    status["eventCount"] = static_cast<std::int64_t>(recordedEvents_.size());
    status["duration"] = recordingStartTime_ ? secondsBetween(*recordingStartTime_, now_()) : 0.0;
    return status;
}

void RecordingService::releaseTap() {
    eventTap_.reset();
}

template <typename T>
boost::asio::awaitable<std::optional<T>> RecordingService::request(
    std::function<T()> operation, std::chrono::milliseconds limit) {
    // Arguments and awaitables are named rather than made inside a co_await: g++ 12 may
    // destroy the temporaries of a co_await expression twice.
    std::function<void(std::function<void(T)>)> start =
        [this, operation = std::move(operation)](std::function<void(T)> done) {
            gate_->post([operation, done = std::move(done)] { done(operation()); });
        };
    auto answer = awaitMainQueue<T>(std::move(start), limit);
    co_return co_await std::move(answer);
}

boost::asio::awaitable<std::optional<RecordingService::StartOutcome>>
RecordingService::requestStart(std::string clientId, Owner owner, std::chrono::milliseconds limit) {
    std::function<StartOutcome()> start = [this, clientId = std::move(clientId),
                                           owner = std::move(owner)] {
        return startRecording(clientId, owner);
    };
    auto answer = request(std::move(start), limit);
    co_return co_await std::move(answer);
}

boost::asio::awaitable<std::optional<RecordingResult>> RecordingService::requestStop(
    std::optional<std::string> clientId, Owner requester, std::chrono::milliseconds limit) {
    std::function<RecordingResult()> stop = [this, clientId = std::move(clientId),
                                             requester = std::move(requester)] {
        return stopRecording(clientId, requester);
    };
    auto answer = request(std::move(stop), limit);
    co_return co_await std::move(answer);
}

boost::asio::awaitable<std::optional<boost::json::object>> RecordingService::requestStatus(
    std::chrono::milliseconds limit) {
    std::function<boost::json::object()> status = [this] { return getStatus(); };
    auto answer = request(std::move(status), limit);
    co_return co_await std::move(answer);
}

void RecordingService::queueOwnerLeft(std::string connectionId) {
    gate_->post([this, connectionId = std::move(connectionId)] { ownerLeft(connectionId); });
}

void RecordingService::queueOwnerAttached(std::string connectionId, std::string deviceId) {
    gate_->post([this, connectionId = std::move(connectionId), deviceId = std::move(deviceId)] {
        ownerAttached(connectionId, deviceId);
    });
}

}  // namespace quindle
