#pragma once

#include <chrono>
#include <cstdint>

namespace quindle {

/// @brief Wall-clock source, injected so that expiry rules can be tested at their boundaries.
class Clock {
  public:
    using TimePoint = std::chrono::system_clock::time_point;
    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
};

/// Whole seconds since the Unix epoch, as records on disk and replies hold times.
inline std::int64_t unixSeconds(Clock::TimePoint time) {
    return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

inline Clock::TimePoint fromUnixSeconds(std::int64_t seconds) {
    return Clock::TimePoint(std::chrono::seconds(seconds));
}

class SystemClock final : public Clock {
  public:
    TimePoint now() const override { return std::chrono::system_clock::now(); }
    // The one shared constant that stays: it holds no resource and no state, so there is
    // nothing for an owner to build, hand down or tear down.
    static const SystemClock& instance() {
        static const SystemClock clock;
        return clock;
    }
};

}  // namespace quindle
