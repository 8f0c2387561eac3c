#include "platform/TaskPool.h"

#include <algorithm>
#include <thread>

namespace quindle {

boost::asio::thread_pool& taskPool() {
    static boost::asio::thread_pool pool(std::max(2U, std::thread::hardware_concurrency()));
    return pool;
}

}  // namespace quindle
