#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/thread_pool.hpp>

namespace quindle {

/// @brief The pool for background tasks (delayed uploads, blocking library calls): one thread
/// per processor core, at least two. Its owner hands executor() down, stops the pool before it
/// destroys anything the tasks touch, and destroys the pool after everything that posts to it.
class TaskPool {
  public:
    TaskPool();
    /// Stops the pool if it still runs.
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    boost::asio::any_io_executor executor() { return pool_.get_executor(); }
    /// Abandons the tasks not yet started and waits for the running ones to return. Posting
    /// stays safe afterwards: what is posted is kept, never run, and dropped with the pool.
    void stop();

  private:
    boost::asio::thread_pool pool_;
};

}  // namespace quindle
