#include "app/TaskSpawn.h"

#include <boost/asio/co_spawn.hpp>
#include <stdexcept>

#include "platform/TaskPool.h"

namespace quindle {

void spawnTask(MainQueue& mainQueue, boost::asio::awaitable<void> task,
               std::function<void(std::exception_ptr)> done) {
    boost::asio::co_spawn(taskPool().get_executor(), std::move(task),
                          [&mainQueue, done = std::move(done)](std::exception_ptr error) {
                              mainQueue.post([done, error] {
                                  if (done) {
                                      done(error);
                                  }
                              });
                          });
}

}  // namespace quindle
