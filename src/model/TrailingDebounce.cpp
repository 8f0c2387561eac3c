#include "model/TrailingDebounce.h"

#include <condition_variable>
#include <mutex>
#include <optional>

namespace quindle {

struct TrailingDebounce::State : std::enable_shared_from_this<State> {
    State(Timers& t, Timers::Duration d, std::function<void()> f)
        : timers(t), delay(d), fn(std::move(f)) {}

    void forgetTimerLocked() {
        if (timer) {
            timers.cancel(*timer);
            timer.reset();
        }
    }

    // Called by the timers. Only the newest arming may run: a timer that was already due when
    // it was cancelled can still fire.
    void fire(std::uint64_t armedAs) {
        {
            std::lock_guard lock(mutex);
            if (closed || armedAs != generation) {
                return;
            }
            timer.reset();
            isPending = false;
            running = true;
        }
        // Marked idle again even when fn throws, or the destructor would wait for ever.
        struct Finished {
            State& state;
            ~Finished() {
                std::lock_guard lock(state.mutex);
                state.running = false;
                state.idle.notify_all();
            }
        } finished{*this};
        fn();
    }

    Timers& timers;
    const Timers::Duration delay;
    const std::function<void()> fn;

    mutable std::mutex mutex;
    std::condition_variable idle;
    std::uint64_t generation = 0;
    std::optional<Timers::Id> timer;
    bool isPending = false;
    bool running = false;
    bool closed = false;
};

TrailingDebounce::TrailingDebounce(Timers& timers, Timers::Duration delay, std::function<void()> fn)
    : state_(std::make_shared<State>(timers, delay, std::move(fn))) {}

TrailingDebounce::~TrailingDebounce() {
    std::unique_lock lock(state_->mutex);
    state_->closed = true;
    ++state_->generation;
    state_->isPending = false;
    state_->forgetTimerLocked();
    state_->idle.wait(lock, [this] { return !state_->running; });
}

void TrailingDebounce::trigger() {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) {
        return;
    }
    state_->forgetTimerLocked();
    const std::uint64_t mine = ++state_->generation;
    state_->isPending = true;
    state_->timer = state_->timers.schedule(state_->delay, [weak = state_->weak_from_this(), mine] {
        if (auto state = weak.lock()) {
            state->fire(mine);
        }
    });
}

void TrailingDebounce::cancel() {
    std::lock_guard lock(state_->mutex);
    ++state_->generation;
    state_->isPending = false;
    state_->forgetTimerLocked();
}

bool TrailingDebounce::pending() const {
    std::lock_guard lock(state_->mutex);
    return state_->isPending;
}

}  // namespace quindle
