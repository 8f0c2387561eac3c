#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <memory>
#include <optional>
#include <string_view>

#include "server/ConnectionBudget.h"
#include "server/TcpSocket.h"
#include "server/TlsStream.h"

namespace quindle {

class WebSocketServer;

/// @brief One accepted connection while it speaks HTTP/1.1: answers requests in order (so
/// pipelined requests get their answers in sequence), keeps the connection alive between
/// them, and hands admitted WebSocket upgrades over to a WebSocketSession.
///
/// The same port speaks TLS: a connection whose first bytes open a TLS handshake (when the
/// server has a certificate) is answered over TLS from then on, with the same requests,
/// admission and limits. Idle connections, slow headers and slow handshakes time out; headers
/// and bodies are size-limited.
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
    void detectTls();
    void onDetected(boost::beast::error_code ec, bool tls);
    void onHandshake(boost::beast::error_code ec, std::size_t used);
    /// Calls @p use with the stream requests travel on: the TLS stream once there is one.
    template <typename Use>
    void withStream(Use&& use);
    TcpStream& tcp();
    bool servedOnlyOverHttps(std::string_view target) const;
    void read();
    void onRead(boost::beast::error_code ec);
    void handleUpgrade(boost::beast::http::request<boost::beast::http::string_body> request);
    template <typename Response>
    void write(std::shared_ptr<Response> response, bool closeAfter);
    /// Ends the connection after its last answer (over TLS, with close_notify first).
    void end();
    /// Closes the socket at once.
    void close();

    TcpExecutor executor_;
    TcpStream plain_;  ///< moved into tls_ when the peer starts a handshake
    std::shared_ptr<boost::asio::ssl::context> tlsContext_;
    std::optional<TlsStream> tls_;
    boost::beast::flat_buffer buffer_;
    std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
    WebSocketServer& server_;
    boost::asio::ip::address peer_;
    std::unique_ptr<ConnectionBudget::Place> place_;
};

}  // namespace quindle
