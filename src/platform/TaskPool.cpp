#include "platform/TaskPool.h"

#include <algorithm>
#include <thread>

namespace quindle {

TaskPool::TaskPool() : pool_(std::max(2U, std::thread::hardware_concurrency())) {}

TaskPool::~TaskPool() {
    stop();
}

void TaskPool::stop() {
    pool_.stop();
    pool_.join();
}

}  // namespace quindle
