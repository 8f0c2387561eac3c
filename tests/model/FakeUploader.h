/*
 * A test uploader: tests flip authentication through an atomic flag, and each sync only bumps an
 * atomic counter, so calls from any thread are counted.
 */
#pragma once

#include <atomic>
#include <cstddef>

#include "model/CloudUploader.h"

namespace quindle::test {

/// Counts the uploads asked of it.
class FakeUploader : public CloudUploader {
  public:
    std::atomic<bool> authenticated{true};

    bool isAuthenticated() const override { return authenticated; }
    void syncToCloud() override { ++uploads_; }
    std::size_t uploadCount() const { return uploads_; }

  private:
    std::atomic<std::size_t> uploads_{0};
};

}  // namespace quindle::test
