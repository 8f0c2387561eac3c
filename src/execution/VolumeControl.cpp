#include "execution/VolumeControl.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "execution/ProcessSpecs.h"
#include "platform/AsciiText.h"
#include "platform/DesktopError.h"

namespace quindle {
namespace {

constexpr const char* kSink = "@DEFAULT_SINK@";

std::string percentText(double percent) {
    return std::to_string(static_cast<long>(std::lround(std::clamp(percent, 0.0, 100.0)))) + "%";
}

/// The number before the first "%" that follows digits ("65%" in "... 42598 /  65% / ...").
std::optional<double> firstPercentage(const std::string& text) {
    for (std::size_t sign = text.find('%'); sign != std::string::npos;
         sign = text.find('%', sign + 1)) {
        std::size_t begin = sign;
        while (begin > 0 && text[begin - 1] >= '0' && text[begin - 1] <= '9') {
            --begin;
        }
        if (begin < sign) {
            return std::stod(text.substr(begin, sign - begin));
        }
    }
    return std::nullopt;
}

}  // namespace

boost::asio::awaitable<std::string> VolumeControl::pactl(std::vector<std::string> arguments) {
    ProcessResult result;
    try {
        result = co_await processes_.run(processSpec(programs_.pactl, std::move(arguments)));
    } catch (const ProcessLaunchError& e) {
        throw DesktopError("Could not change the volume: " + std::string(e.what()) +
                           " (pactl comes with pulseaudio-utils)");
    }
    if (!result.exit.succeeded()) {
        std::string reason = std::string(firstLineAscii(result.standardError));
        if (reason.empty()) {
            reason = std::string(firstLineAscii(result.standardOutput));
        }
        if (reason.empty()) {
            reason = "pactl exited with status " + std::to_string(result.exit.exitCode);
        }
        throw DesktopError("Could not change the volume: " + reason);
    }
    co_return result.standardOutput;
}

boost::asio::awaitable<void> VolumeControl::setVolume(double percent) {
    std::vector<std::string> arguments{"set-sink-volume", kSink, percentText(percent)};
    co_await pactl(std::move(arguments));
}

boost::asio::awaitable<void> VolumeControl::changeVolume(double delta) {
    // "Volume: front-left: 42598 /  65% / -11.23 dB,   front-right: ..." - the first channel
    // stands for the device, as a single volume slider would show it.
    std::vector<std::string> arguments{"get-sink-volume", kSink};
    const std::string current = co_await pactl(std::move(arguments));
    const auto percent = firstPercentage(current);
    if (!percent) {
        throw DesktopError("Could not change the volume: pactl did not report the current volume");
    }
    co_await setVolume(*percent + delta);
}

boost::asio::awaitable<void> VolumeControl::setMuted(bool muted) {
    std::vector<std::string> arguments{"set-sink-mute", kSink, muted ? "1" : "0"};
    co_await pactl(std::move(arguments));
}

}  // namespace quindle
