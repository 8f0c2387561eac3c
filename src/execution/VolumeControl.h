#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>
#include <vector>

#include "execution/ProgramPaths.h"
#include "platform/ProcessLauncher.h"

namespace quindle {

/// @brief Output volume and mute of the default sound device, through `pactl` (PulseAudio or
/// PipeWire's pulse server), always in argv form.
///
/// Failures throw DesktopError starting "Could not change the volume: " and giving pactl's own
/// reason ("Connection failure: Connection refused" without a sound server).
class VolumeControl {
  public:
    /// Runs ProgramPaths::pactl of @p programs, which must outlive this object.
    VolumeControl(ProcessLauncher& processes, const ProgramPaths& programs)
        : processes_(processes), programs_(programs) {}

    /// Sets the volume to @p percent (clamped to 0...100).
    boost::asio::awaitable<void> setVolume(double percent);
    /// Moves the volume by @p delta percentage points, staying within 0...100.
    boost::asio::awaitable<void> changeVolume(double delta);
    boost::asio::awaitable<void> setMuted(bool muted);

  private:
    boost::asio::awaitable<std::string> pactl(std::vector<std::string> arguments);

    ProcessLauncher& processes_;
    const ProgramPaths& programs_;
};

}  // namespace quindle
