#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <exception>
#include <functional>
#include <string>

#include "platform/ErrorText.h"
#include "platform/MainQueue.h"

namespace quindle {

/// @brief Runs @p task on @p tasks (the task pool) and calls @p done on the main queue with the
/// failure (null on success). The objects @p task uses must outlive it; @p done must check that its
/// own receiver still exists, since it may run after the view that started the task is gone.
void spawnTask(boost::asio::any_io_executor tasks, MainQueue& mainQueue,
               boost::asio::awaitable<void> task, std::function<void(std::exception_ptr)> done);

}  // namespace quindle
