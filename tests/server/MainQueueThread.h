#pragma once

#include <thread>

#include "platform/AsioMainQueue.h"

namespace quindle::test {

/// A main queue run by a thread of its own, as the program's main thread runs it. stop() ends
/// and joins it (call it once the server is gone, before the services it feeds are destroyed);
/// destruction stops it too.
class MainQueueThread {
  public:
    MainQueueThread() : thread_([this] { queue.run(); }) {}
    ~MainQueueThread() { stop(); }
    MainQueueThread(const MainQueueThread&) = delete;
    MainQueueThread& operator=(const MainQueueThread&) = delete;

    void stop() {
        if (thread_.joinable()) {
            queue.stop();
            thread_.join();
        }
    }

    AsioMainQueue queue;

  private:
    std::thread thread_;
};

}  // namespace quindle::test
