#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "model/CloudUploader.h"

namespace quindle::test {

/// Records when uploads happen.
class FakeUploader : public CloudUploader {
public:
    std::atomic<bool> authenticated{true};

    bool isAuthenticated() const override { return authenticated; }
    void syncToCloud() override {
        std::lock_guard lock(mutex_);
        uploads_.push_back(std::chrono::steady_clock::now());
        changed_.notify_all();
    }

    std::size_t uploadCount() const {
        std::lock_guard lock(mutex_);
        return uploads_.size();
    }
    /// Waits until at least @p n uploads happened or @p limit passed; returns the upload times.
    std::vector<std::chrono::steady_clock::time_point> waitForUploads(
        std::size_t n, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit, [&] { return uploads_.size() >= n; });
        return uploads_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::chrono::steady_clock::time_point> uploads_;
};

}  // namespace quindle::test
