#include "app/TaskSpawn.h"

#include <boost/asio/co_spawn.hpp>
#include <stdexcept>

namespace quindle {

void spawnTask(boost::asio::any_io_executor tasks, MainQueue& mainQueue,
               boost::asio::awaitable<void> task, std::function<void(std::exception_ptr)> done) {
    boost::asio::co_spawn(tasks, std::move(task),
                          [&mainQueue, done = std::move(done)](std::exception_ptr error) {
                              mainQueue.post([done, error] {
                                  if (done) {
                                      done(error);
                                  }
                              });
                          });
}

}  // namespace quindle
