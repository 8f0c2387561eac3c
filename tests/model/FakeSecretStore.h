/*
 * An in-memory keyring for tests: a map from key to value behind one mutex, with a status that
 * tests set to make it refuse. While the status is anything but ok, lookup, store and remove
 * return that status with a fixed message and touch neither the map nor the write count. probe
 * counts every call, refused or not, then reports the status. store and remove count each accepted
 * write, while put seeds entries without counting or checking the status.
 */
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "platform/SecretStore.h"

namespace quindle::test {

/// A keyring in memory that can be locked or switched off, and counts the writes it took.
class FakeSecretStore final : public SecretStore {
  public:
    void setStatus(Status status) {
        std::lock_guard lock(mutex_);
        status_ = status;
    }
    std::map<std::string, std::string> entries() {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    void put(const std::string& key, const std::string& value) {
        std::lock_guard lock(mutex_);
        entries_[key] = value;
    }
    int writes() {
        std::lock_guard lock(mutex_);
        return writes_;
    }

    int probes() {
        std::lock_guard lock(mutex_);
        return probes_;
    }

    Result probe() override {
        {
            std::lock_guard lock(mutex_);
            ++probes_;
        }
        return answer();
    }
    Result lookup(const std::string& key) override {
        std::lock_guard lock(mutex_);
        if (status_ != Status::ok) {
            return Result{status_, {}, "fake keyring refuses"};
        }
        auto it = entries_.find(key);
        // A missing key gives notFound with an empty value and no message, not a refusal.
        return it == entries_.end() ? Result{Status::notFound, {}, {}}
                                    : Result{Status::ok, it->second, {}};
    }
    // The unnamed middle argument is ignored; only key and value are kept.
    Result store(const std::string& key, const std::string&, const std::string& value) override {
        std::lock_guard lock(mutex_);
        if (status_ != Status::ok) {
            return Result{status_, {}, "fake keyring refuses"};
        }
        ++writes_;
        entries_[key] = value;
        return Result{Status::ok, {}, {}};
    }
    Result remove(const std::string& key) override {
        std::lock_guard lock(mutex_);
        if (status_ != Status::ok) {
            return Result{status_, {}, "fake keyring refuses"};
        }
        // The write is counted even when the key is absent and the result is notFound.
        ++writes_;
        return Result{entries_.erase(key) != 0 ? Status::ok : Status::notFound, {}, {}};
    }

  private:
    Result answer() {
        std::lock_guard lock(mutex_);
        return Result{status_, {}, status_ == Status::ok ? "" : "fake keyring refuses"};
    }

    std::mutex mutex_;
    Status status_ = Status::ok;
    std::map<std::string, std::string> entries_;
    int writes_ = 0;
    int probes_ = 0;
};

}  // namespace quindle::test
