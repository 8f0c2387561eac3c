#pragma once

#include <boost/asio/basic_stream_socket.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/basic_stream.hpp>
#include <boost/beast/core/rate_policy.hpp>

namespace quindle {

// Connections are bound to one io_context for their whole life, so their I/O objects name its
// executor type directly: a type-erased executor would be copied and destroyed on every
// asynchronous step of every message.
using TcpExecutor = boost::asio::io_context::executor_type;
using TcpSocket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, TcpExecutor>;
using TcpStream = boost::beast::basic_stream<boost::asio::ip::tcp, TcpExecutor,
                                             boost::beast::unlimited_rate_policy>;

}  // namespace quindle
