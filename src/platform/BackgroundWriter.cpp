#include "platform/BackgroundWriter.h"

namespace quindle {
namespace {

// Past this much waiting text the writer starts at once instead of finishing its period.
constexpr std::size_t kEagerBytes = 256 * 1024;

}  // namespace

BackgroundWriter::BackgroundWriter(Sink sink, std::chrono::milliseconds period)
    : sink_(std::move(sink)), period_(period), thread_([this] { run(); }) {}

BackgroundWriter::~BackgroundWriter() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
    flush();
}

void BackgroundWriter::append(std::string_view text) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        if (pending_.size() + text.size() > kMaxPendingBytes) {
            dropped_ += text.size();
            return;
        }
        pending_.append(text);
        // A sleeping writer is woken once per burst; a writer inside its period is left to
        // finish it unless a lot has piled up.
        wake = idle_ || pending_.size() >= kEagerBytes;
        idle_ = false;
    }
    if (wake) {
        wake_.notify_one();
    }
}

void BackgroundWriter::flush() {
    std::lock_guard writeLock(writeMutex_);
    std::size_t dropped = 0;
    {
        std::lock_guard lock(mutex_);
        writing_.swap(pending_);
        dropped = dropped_;
        dropped_ = 0;
    }
    if (dropped != 0) {
        writing_ += "[" + std::to_string(dropped) + " bytes of log output dropped]\n";
    }
    if (!writing_.empty()) {
        sink_(writing_);
        writing_.clear();
    }
}

void BackgroundWriter::run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (pending_.empty() && dropped_ == 0) {
            idle_ = true;
            wake_.wait(lock, [this] { return stopping_ || !idle_; });
            continue;
        }
        // Gather what else arrives within the period, so that a busy server makes one system
        // call per period instead of one per line.
        wake_.wait_for(lock, period_,
                       [this] { return stopping_ || pending_.size() >= kEagerBytes; });
        lock.unlock();
        flush();
        lock.lock();
    }
}

}  // namespace quindle
