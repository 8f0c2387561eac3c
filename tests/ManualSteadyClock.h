#pragma once

#include <atomic>
#include <chrono>

namespace quindle::test {

/// A steady clock for Asio timers that moves only when a test advances it. It is one clock per
/// process, as a clock type's now() is static. Timers on it look at it again every millisecond
/// of real time (WaitTraits), so a timer fires soon after the clock passes its expiry, and never
/// before, however slow the machine is.
struct ManualSteadyClock {
    using duration = std::chrono::steady_clock::duration;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<ManualSteadyClock>;
    static constexpr bool is_steady = true;

    static time_point now() { return time_point(duration(ticks().load())); }
    static void advance(duration by) { ticks() += by.count(); }

    struct WaitTraits {
        static duration to_wait_duration(const duration& d) {
            return d > duration::zero() ? duration(std::chrono::milliseconds(1)) : duration::zero();
        }
        static duration to_wait_duration(const time_point& t) {
            return to_wait_duration(t - now());
        }
    };

private:
    static std::atomic<rep>& ticks() {
        static std::atomic<rep> value{0};
        return value;
    }
};

}  // namespace quindle::test
