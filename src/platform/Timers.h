#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace quindle {

/// @brief Runs functions after a delay.
///
/// Timing rules (a debounce, a retry) take one of these rather than a timer of their own, so that
/// tests can move time by hand instead of sleeping through it.
class Timers {
  public:
    using Duration = std::chrono::steady_clock::duration;
    using Id = std::uint64_t;

    virtual ~Timers() = default;

    /// Runs @p fn once, no sooner than @p delay from now. Runs of one Timers object never
    /// overlap. Thread-safe.
    virtual Id schedule(Duration delay, std::function<void()> fn) = 0;
    /// Forgets a run that has not started; an id that ran or is unknown is ignored. Thread-safe.
    virtual void cancel(Id id) = 0;
};

/// @brief Timers on the steady clock, run on a strand of an executor.
///
/// Destroying it forgets every run that is not yet due. A run already due may still start after
/// the destructor returns, so a function that must not outlive its owner needs a guard of its own
/// (TrailingDebounce has one).
class AsioTimers final : public Timers {
  public:
    explicit AsioTimers(boost::asio::any_io_executor executor);
    ~AsioTimers() override;
    AsioTimers(const AsioTimers&) = delete;
    AsioTimers& operator=(const AsioTimers&) = delete;

    Id schedule(Duration delay, std::function<void()> fn) override;
    void cancel(Id id) override;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace quindle
