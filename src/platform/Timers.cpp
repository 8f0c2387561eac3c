#include "platform/Timers.h"

#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <unordered_map>

namespace quindle {

struct AsioTimers::State {
    explicit State(boost::asio::any_io_executor executor)
        : strand(boost::asio::make_strand(std::move(executor))) {}

    boost::asio::strand<boost::asio::any_io_executor> strand;
    std::atomic<Id> lastId{0};
    // Armed timers by id; touched only on the strand, so a cancel posted after its schedule
    // always finds the timer.
    std::unordered_map<Id, std::shared_ptr<boost::asio::steady_timer>> armed;
};

AsioTimers::AsioTimers(boost::asio::any_io_executor executor)
    : state_(std::make_shared<State>(std::move(executor))) {}

AsioTimers::~AsioTimers() {
    boost::asio::post(state_->strand, [state = state_] {
        for (auto& [id, timer] : state->armed) {
            timer->cancel();
        }
        state->armed.clear();
    });
}

Timers::Id AsioTimers::schedule(Duration delay, std::function<void()> fn) {
    const Id id = ++state_->lastId;
    boost::asio::post(state_->strand, [state = state_, id, delay, fn = std::move(fn)]() mutable {
        auto timer = std::make_shared<boost::asio::steady_timer>(state->strand, delay);
        state->armed.emplace(id, timer);
        timer->async_wait(
            [state, id, timer, fn = std::move(fn)](const boost::system::error_code& ec) {
                // A timer that had already expired when it was cancelled still completes
                // without an error, so the map decides whether it is still wanted.
                if (state->armed.erase(id) == 0 || ec) {
                    return;
                }
                fn();
            });
    });
    return id;
}

void AsioTimers::cancel(Id id) {
    boost::asio::post(state_->strand, [state = state_, id] {
        if (auto found = state->armed.find(id); found != state->armed.end()) {
            found->second->cancel();
            state->armed.erase(found);
        }
    });
}

}  // namespace quindle
