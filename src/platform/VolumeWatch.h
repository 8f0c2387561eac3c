#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/MainQueue.h"
#include "platform/WatchSubscription.h"

namespace quindle {

/// @brief The volume of the default output at one moment, or why it cannot be read.
struct VolumeStatus {
    /// The average of the channels; 1 is 100 % (a sound server allows more).
    double volume = 0;
    bool muted = false;
    /// Not empty when the volume cannot be read (no sound server, no output): a sentence.
    std::string error;

    bool operator==(const VolumeStatus&) const = default;
};

/// @brief Follows the volume and mute of the sound server's default output, from the
/// server's change events, following the default as it changes.
///
/// Every subscriber shares one connection, made when the first subscribes and dropped when
/// the last leaves. Subscribe and end subscriptions on the main queue; listeners run there
/// too. Subscriptions must end before the watch is destroyed.
class VolumeWatch {
  public:
    using Listener = std::function<void(const VolumeStatus&)>;
    virtual ~VolumeWatch() = default;
    /// Calls @p listener with every new status (at once with the current one, if known).
    [[nodiscard]] virtual std::unique_ptr<WatchSubscription> subscribe(Listener listener) = 0;
};

/// @brief Time rules of the system volume watch.
struct VolumeWatchOptions {
    /// After the sound server is lost or refuses, the next try waits this long, doubling
    /// with each failure up to retryLongest.
    std::chrono::milliseconds retryFirst{500};
    std::chrono::milliseconds retryLongest{30'000};
};

/// The sound server through libpulse (PulseAudio, or PipeWire's pulse server), found as
/// libpulse finds it ($PULSE_SERVER, else the user's runtime folder); never started by us.
std::unique_ptr<VolumeWatch> makeSystemVolumeWatch(MainQueue& mainQueue,
                                                   VolumeWatchOptions options = {});

}  // namespace quindle
