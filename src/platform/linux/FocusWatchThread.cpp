#include "platform/linux/FocusWatchThread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace quindle {

FocusWatchThread::FocusWatchThread(MainQueue& mainQueue, FocusWatchOptions options)
    : mainQueue_(mainQueue),
      options_(options),
      fanout_(std::make_shared<StatusFanout<FocusStatus>>()) {}

FocusWatchThread::~FocusWatchThread() {
    stopThread();
}

std::unique_ptr<WatchSubscription> FocusWatchThread::subscribe(Listener listener) {
    if (fanout_->size() == 0) {
        startThread(fanout_->newRound());
    }
    const auto id = fanout_->add(std::move(listener));
    return std::make_unique<WatchSubscription>([this, id] {
        if (fanout_->remove(id)) {
            (void)fanout_->newRound();
            stopThread();
        }
    });
}

void FocusWatchThread::startThread(std::uint64_t round) {
    round_ = round;
    stopping_ = false;
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { run(); });
}

void FocusWatchThread::stopThread() {
    if (!thread_.joinable()) {
        return;
    }
    stopping_ = true;
    const std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
    thread_.join();
    ::close(wake_);
    wake_ = -1;
}

void FocusWatchThread::run() {
    int failures = 0;
    while (!stopping_) {
        std::string error;
        serve(error);
        if (stopping_) {
            return;
        }
        if (error.empty()) {
            error = "The connection to the desktop was lost";
        }
        publishOnMainQueue(mainQueue_, fanout_, round_, FocusStatus{{}, std::move(error)});
        ++failures;
        auto delay = options_.retryFirst;
        for (int i = 1; i < failures && delay < options_.retryLongest; ++i) {
            delay *= 2;
        }
        pause(std::min(delay, options_.retryLongest));
    }
}

void FocusWatchThread::report(std::string appId) {
    publishOnMainQueue(mainQueue_, fanout_, round_, FocusStatus{std::move(appId), {}});
}

bool FocusWatchThread::waitFor(int fd, short events) const {
    pollfd fds[2] = {{wake_, POLLIN, 0}, {fd, events, 0}};
    while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
    }
    return !stopping_;
}

void FocusWatchThread::pause(std::chrono::milliseconds delay) const {
    pollfd fds[1] = {{wake_, POLLIN, 0}};
    while (::poll(fds, 1, static_cast<int>(delay.count())) < 0 && errno == EINTR) {
    }
}

}  // namespace quindle
