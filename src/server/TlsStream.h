#pragma once

#include <boost/beast/ssl/ssl_stream.hpp>

#include "server/TcpSocket.h"

namespace quindle {

/// A connection that speaks TLS: the TCP stream, with its time-outs, under OpenSSL.
using TlsStream = boost::beast::ssl_stream<TcpStream>;

/// @brief The socket under a connection's streams, whichever layer holds it.
inline TcpSocket& socketOf(TcpSocket& socket) {
    return socket;
}
inline TcpSocket& socketOf(TcpStream& stream) {
    return stream.socket();
}

}  // namespace quindle
