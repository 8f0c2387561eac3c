#pragma once

#include <boost/asio/thread_pool.hpp>

namespace quindle {

/// @brief The process-wide pool for background tasks (delayed uploads, blocking library calls).
/// Created on first use with one thread per processor core (at least two).
boost::asio::thread_pool& taskPool();

}  // namespace quindle
