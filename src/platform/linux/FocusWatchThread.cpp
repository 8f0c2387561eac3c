#include "platform/linux/FocusWatchThread.h"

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
        round_ = fanout_->newRound();
        thread_.start([this] { run(); });
    }
    const auto id = fanout_->add(std::move(listener));
    return std::make_unique<WatchSubscription>([this, id] {
        if (fanout_->remove(id)) {
            (void)fanout_->newRound();
            stopThread();
        }
    });
}

void FocusWatchThread::run() {
    int failures = 0;
    while (!stopping()) {
        std::string error;
        serve(error);
        if (stopping()) {
            return;
        }
        if (error.empty()) {
            error = "The connection to the desktop was lost";
        }
        publishOnMainQueue(mainQueue_, fanout_, round_, FocusStatus{{}, std::move(error)});
        thread_.pause(retryDelay(options_.retryFirst, options_.retryLongest, ++failures));
    }
}

void FocusWatchThread::report(std::string appId) {
    publishOnMainQueue(mainQueue_, fanout_, round_, FocusStatus{std::move(appId), {}});
}

}  // namespace quindle
