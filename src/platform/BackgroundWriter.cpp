#include "platform/BackgroundWriter.h"

#include <algorithm>
#include <atomic>
#include <vector>

namespace quindle {
namespace {

// Past this much waiting text the writer starts at once instead of finishing its period.
constexpr std::size_t kEagerBytes = 256 * 1024;

/// The wake holds of the whole process and the writers whose wake they hold back.
struct Holds {
    std::mutex mutex;
    int count = 0;
    std::chrono::steady_clock::time_point since;  ///< when count last left 0
    std::vector<BackgroundWriter*> owed;
};

Holds& holds() {
    // Never destroyed, like the console's writer that may use it during exit.
    static auto* all = new Holds;
    return *all;
}

// count, readable without the lock: appends while nothing is held skip the lock.
std::atomic<int> heldCount{0};

}  // namespace

BackgroundWriter::WakeHold::WakeHold() {
    auto& all = holds();
    std::lock_guard lock(all.mutex);
    const auto now = std::chrono::steady_clock::now();
    if (all.count++ == 0) {
        all.since = now;
    } else {
        // Holds that overlap without a break defer a wake for one period at most.
        std::erase_if(all.owed, [&](BackgroundWriter* writer) {
            if (now - all.since < writer->period_) {
                return false;
            }
            writer->wake_.notify_one();
            return true;
        });
    }
    heldCount.store(all.count, std::memory_order_relaxed);
}

BackgroundWriter::WakeHold::~WakeHold() {
    release();
}

void BackgroundWriter::WakeHold::release() {
    if (!held_) {
        return;
    }
    held_ = false;
    auto& all = holds();
    std::lock_guard lock(all.mutex);
    heldCount.store(--all.count, std::memory_order_relaxed);
    if (all.count != 0) {
        return;
    }
    // Each of these already has its text and idle_ cleared under its own lock, so a notify
    // without that lock cannot be missed; holding ours keeps the writer from being destroyed
    // meanwhile (see forgetOwedWake).
    for (BackgroundWriter* writer : all.owed) {
        writer->wake_.notify_one();
    }
    all.owed.clear();
}

bool BackgroundWriter::deferWake() {
    if (heldCount.load(std::memory_order_relaxed) == 0 && !wakeOwed_) {
        return false;
    }
    auto& all = holds();
    std::lock_guard lock(all.mutex);
    if (all.count == 0 || std::chrono::steady_clock::now() - all.since >= period_) {
        wakeOwed_ = false;
        return false;
    }
    if (!wakeOwed_ && std::find(all.owed.begin(), all.owed.end(), this) == all.owed.end()) {
        all.owed.push_back(this);
    }
    wakeOwed_ = true;
    return true;
}

void BackgroundWriter::forgetOwedWake() {
    auto& all = holds();
    std::lock_guard lock(all.mutex);
    std::erase(all.owed, this);
}

BackgroundWriter::BackgroundWriter(Sink sink, std::chrono::milliseconds period)
    : sink_(std::move(sink)), period_(period), thread_([this] { run(); }) {}

BackgroundWriter::~BackgroundWriter() {
    forgetOwedWake();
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
        // A sleeping writer is woken once per burst (unless a hold defers it); a writer inside
        // its period is left to finish it unless a lot has piled up.
        wake = pending_.size() >= kEagerBytes || ((idle_ || wakeOwed_) && !deferWake());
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
            wakeOwed_ = false;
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
