#pragma once

#include <atomic>
#include <chrono>

#include "platform/Clock.h"

namespace quindle::test {

/// A wall clock that moves only when a test says so; readable from any thread.
class ManualClock final : public Clock {
  public:
    explicit ManualClock(TimePoint start = TimePoint(std::chrono::hours(24 * 365 * 50)))
        : now_(start.time_since_epoch().count()) {}

    TimePoint now() const override { return TimePoint(TimePoint::duration(now_.load())); }
    void advance(std::chrono::nanoseconds by) {
        now_ += std::chrono::duration_cast<TimePoint::duration>(by).count();
    }

  private:
    std::atomic<TimePoint::duration::rep> now_;
};

}  // namespace quindle::test
