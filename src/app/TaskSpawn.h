#pragma once

#include <boost/asio/awaitable.hpp>
#include <exception>
#include <functional>
#include <string>

#include "platform/MainQueue.h"

namespace quindle {

/// @brief Runs @p task on the task pool and calls @p done on the main queue with the failure
/// (null on success). The objects @p task uses must outlive it; @p done must check that its
/// own receiver still exists, since it may run after the view that started the task is gone.
void spawnTask(MainQueue& mainQueue, boost::asio::awaitable<void> task,
               std::function<void(std::exception_ptr)> done);

/// @brief The text users see for a failure: what() of a std::exception, else "Unknown error".
std::string describeError(const std::exception_ptr& error);

}  // namespace quindle
