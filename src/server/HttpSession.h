#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <memory>
#include <optional>

#include "server/ConnectionBudget.h"
#include "server/TcpSocket.h"

namespace quindle {

class WebSocketServer;

/// @brief One accepted connection while it speaks HTTP/1.1: answers requests in order (so
/// pipelined requests get their answers in sequence), keeps the connection alive between
/// them, and hands admitted WebSocket upgrades over to a WebSocketSession.
///
/// Idle connections and slow headers time out; headers and bodies are size-limited.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(TcpSocket socket, WebSocketServer& server);
    void run();
    /// Before run(): gives the connection its place in the server's connection budget, which
    /// it keeps while it speaks HTTP and hands on to the WebSocket session it upgrades to.
    void holdPlace(std::unique_ptr<ConnectionBudget::Place> place);
    /// Closes the connection at once, from any thread (its place went to a newer one).
    void drop();

private:
    void read();
    void onRead(boost::beast::error_code ec);
    void handleUpgrade(boost::beast::http::request<boost::beast::http::string_body> request);
    template <typename Response>
    void write(std::shared_ptr<Response> response, bool closeAfter);
    void close();

    TcpStream stream_;
    boost::beast::flat_buffer buffer_;
    std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
    WebSocketServer& server_;
    boost::asio::ip::address peer_;
    std::unique_ptr<ConnectionBudget::Place> place_;
};

}  // namespace quindle
