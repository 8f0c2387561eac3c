#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <memory>
#include <mutex>

#include "platform/HttpClient.h"
#include "platform/ProcessLauncher.h"
#include "platform/SecureRandom.h"
#include "platform/TaskPool.h"

namespace quindle::test {

/// @brief This computer's real parts for one fixture (or one test program), made here the way
/// the composition root makes them: a task pool, the libcurl client, the process launcher and
/// the random source.
///
/// The clients are made on first use, so a test links only the libraries of the parts it asks
/// for. Declare it before whatever is handed its parts: it is destroyed after them, stopping
/// the pool first. Whatever a pool task touches must still exist when the test's own
/// coroutines have finished; a test that leaves work on the pool calls stop() at its end.
class SystemParts {
  public:
    SystemParts() = default;
    ~SystemParts() { pool_.stop(); }
    SystemParts(const SystemParts&) = delete;
    SystemParts& operator=(const SystemParts&) = delete;

    /// The pool's executor, for runBlocking and everything handed "tasks".
    boost::asio::any_io_executor tasks() { return pool_.executor(); }
    /// Abandons queued tasks and waits for the running ones (see TaskPool::stop).
    void stop() { pool_.stop(); }

    HttpClient& http() {
        std::call_once(httpMade_, [this] { http_ = makeSystemHttpClient(); });
        return *http_;
    }
    ProcessLauncher& processes() {
        std::call_once(processesMade_, [this] { processes_ = makeSystemProcessLauncher(); });
        return *processes_;
    }
    SecureRandom& random() {
        std::call_once(randomMade_, [this] { random_ = makeSystemSecureRandom(); });
        return *random_;
    }

  private:
    std::once_flag httpMade_;
    std::once_flag processesMade_;
    std::once_flag randomMade_;
    std::unique_ptr<HttpClient> http_;
    std::unique_ptr<ProcessLauncher> processes_;
    std::unique_ptr<SecureRandom> random_;
    // Last, so that it is destroyed first of the members (the destructor has stopped it).
    TaskPool pool_;
};

}  // namespace quindle::test
