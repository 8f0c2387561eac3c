#pragma once

#include <chrono>

namespace quindle {

/// @brief Wall-clock source, injected so that expiry rules can be tested at their boundaries.
class Clock {
public:
    using TimePoint = std::chrono::system_clock::time_point;
    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
};

class SystemClock final : public Clock {
public:
    TimePoint now() const override { return std::chrono::system_clock::now(); }
    static const SystemClock& instance() {
        static const SystemClock clock;
        return clock;
    }
};

}  // namespace quindle
