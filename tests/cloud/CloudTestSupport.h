#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DeckBuilders.h"
#include "Eventually.h"
#include "FakeCloudBackend.h"
#include "SystemParts.h"
#include "TempDir.h"
#include "cloud/CloudSyncService.h"
#include "model/ConfigManager.h"
#include "platform/AsioMainQueue.h"

namespace quindle::test {

using namespace std::chrono_literals;

/// Log lines collected from any thread.
class LogCapture {
  public:
    CloudSyncService::LogSink sink() {
        return [this](std::string_view line) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(line);
            changed_.notify_all();
        };
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    bool contains(const std::string& text) const { return count(text) > 0; }
    std::size_t count(const std::string& text) const {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        for (const auto& line : lines_) {
            n += line.find(text) != std::string::npos ? 1 : 0;
        }
        return n;
    }
    /// Waits until a line holding @p text was logged; false after @p limit.
    bool waitFor(const std::string& text, std::chrono::milliseconds limit = 10s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] {
            for (const auto& line : lines_) {
                if (line.find(text) != std::string::npos) {
                    return true;
                }
            }
            return false;
        });
    }
    std::string all() const {
        std::string text;
        for (const auto& line : lines()) {
            text += line + "\n";
        }
        return text;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

/// A main queue run by its own thread, as the application's main thread runs it. Like the
/// application's, it lives until the process ends: a task-pool thread may still be inside a
/// post() to it when a test finishes.
class MainThread {
  public:
    static MainThread& instance() {
        static MainThread* const thread = new MainThread;
        return *thread;
    }
    MainQueue& queue() { return queue_; }
    std::thread::id id() const { return thread_.get_id(); }
    /// Returns once everything posted before the call has run.
    void drain() {
        std::promise<void> done;
        queue_.post([&] { done.set_value(); });
        done.get_future().wait();
    }

  private:
    MainThread() : thread_([this] { queue_.run(); }) {}

    AsioMainQueue queue_;
    std::thread thread_;
};

/// Runs an operation of the service to its end, as a task on @p tasks; rethrows its failure.
/// The service changes its observable state on the main queue, posted before the operation
/// ends: the queue is drained too, so what a test reads next is the state the operation left.
template <typename T>
T runOperation(boost::asio::any_io_executor tasks, boost::asio::awaitable<T> operation) {
    auto result = boost::asio::co_spawn(tasks, std::move(operation), boost::asio::use_future);
    result.wait();
    MainThread::instance().drain();
    return result.get();
}

/// The backend requests of @p method whose target starts with @p pathPrefix, oldest first.
inline std::vector<boost::json::object> requestsTo(const FakeCloudBackend& backend,
                                                   const std::string& method,
                                                   const std::string& pathPrefix) {
    std::vector<boost::json::object> out;
    for (const auto& r : backend.requests()) {
        if (r.at("method") == method.c_str() &&
            std::string(r.at("target").as_string()).rfind(pathPrefix, 0) == 0) {
            out.push_back(r.as_object());
        }
    }
    return out;
}

/// A JSON string's text (other values serialised), for comparing with std::string.
inline std::string text(const boost::json::value& v) {
    return v.is_string() ? std::string(v.as_string()) : boost::json::serialize(v);
}

/// "METHOD target" of each request the backend received, oldest first.
inline std::vector<std::string> requestLines(const boost::json::array& requests) {
    std::vector<std::string> out;
    for (const auto& r : requests) {
        out.push_back(std::string(r.at("method").as_string()) + " " +
                      std::string(r.at("target").as_string()));
    }
    return out;
}

/// A configuration folder whose settings point at a fake backend, and a service on it.
class CloudFixture {
  public:
    explicit CloudFixture(std::chrono::steady_clock::duration uploadDelay = 2s)
        : config_(std::make_unique<ConfigManager>(dir_.path() / "Quindle", parts_.tasks(),
                                                  uploadDelay)) {
        config_->updateSettings([&](AppSettings& s) {
            s.supabaseUrl = backend_.url();
            s.supabaseAnonKey = backend_.anonKey();
        });
    }

    FakeCloudBackend& backend() { return backend_; }
    ConfigManager& config() { return *config_; }
    /// The store goes, as it does when Quindle quits.
    void destroyStore() { config_.reset(); }
    MainThread& mainThread() { return MainThread::instance(); }
    LogCapture& logs() { return logs_; }
    const TempDir& dir() const { return dir_; }

    std::shared_ptr<CloudSyncService> makeService() {
        return std::make_shared<CloudSyncService>(*config_, MainThread::instance().queue(),
                                                  parts_.http(), parts_.tasks(), logs_.sink());
    }
    /// Runs @p operation of a service to its end on this fixture's pool (see runOperation).
    template <typename T>
    T run(boost::asio::awaitable<T> operation) {
        return runOperation(parts_.tasks(), std::move(operation));
    }
    SystemParts& parts() { return parts_; }

    /// A new account on the backend, signed in through @p service.
    std::string signIn(CloudSyncService& service, const std::string& email = "ada@example.com",
                       const std::string& password = "correct horse") {
        backend_.createUser(email, password);
        run(service.signIn(email, password));
        MainThread::instance().drain();
        return *config_->loadSettings().cloudUserId;
    }

  private:
    SystemParts parts_;  // the pool stops after every service and the store are gone
    TempDir dir_;
    FakeCloudBackend backend_;
    std::unique_ptr<ConfigManager> config_;
    LogCapture logs_;
};

}  // namespace quindle::test
