#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <string>

#include "platform/HttpClient.h"

namespace quindle {

/// @brief Sends the smallest possible Messages request with @p apiKey to @p messagesUrl and
/// returns the text the AI tab shows: "Success! API connected", "Error: Status {code}" or
/// "Error: {description}" when no reply arrived. Never throws; @p http must outlive the call,
/// which blocks on @p tasks (the task pool).
boost::asio::awaitable<std::string> checkAIConnection(boost::asio::any_io_executor tasks,
                                                      HttpClient& http, std::string messagesUrl,
                                                      std::string apiKey);

}  // namespace quindle
