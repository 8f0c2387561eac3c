#pragma once

#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "server/ClientConnection.h"
#include "server/SendBudget.h"
#include "server/TcpSocket.h"
#include "server/TlsStream.h"

namespace quindle {

class WebSocketServer;
class WebSocketHandler;

/// @brief The transport of one WebSocket connection: handshake, reading whole messages,
/// a write queue with one write in flight, and close. Protocol work goes to its
/// WebSocketHandler.
///
/// Everything runs on the connection's own thread; send() and close() hop there. Built for
/// two lower layers: the bare TcpSocket of a plain connection and the TlsStream of a TLS one.
template <typename NextLayer>
class WebSocketSession final : public ClientConnection,
                               public std::enable_shared_from_this<WebSocketSession<NextLayer>> {
  public:
    /// Largest message a client may send; larger ones close the connection with status 1009.
    static constexpr std::size_t kMaxMessageBytes = 256 * 1024;
    /// Queued outgoing bytes beyond which a client that does not read is dropped (all clients
    /// together are held to SendBudget::kMaxTotalQueuedBytes).
    static constexpr std::size_t kMaxQueuedBytes = 64 * 1024 * 1024;

    /// @p tlsContext: the context a TLS stream was made with, held as long as the stream.
    WebSocketSession(NextLayer stream, WebSocketServer& server, Admission admission,
                     std::string address, std::shared_ptr<boost::asio::ssl::context> tlsContext);
    ~WebSocketSession() override;

    /// @p answerProtocol: the page offered the deck's subprotocol, which the handshake's
    /// answer must then name.
    void run(boost::beast::http::request<boost::beast::http::string_body> request,
             bool answerProtocol);

    void send(std::shared_ptr<const std::string> text) override;
    void close() override;
    void closeForPolicy(std::string reason) override;
    void closeForError(std::string reason) override;
    boost::asio::any_io_executor executor() override;

  private:
    void onAccept(boost::beast::error_code ec);
    void read();
    void onRead(boost::beast::error_code ec);
    void enqueue(std::shared_ptr<const std::string> text);
    void checkIdleLater();
    void onIdleCheck();
    void writeNext();
    void finish(boost::beast::error_code ec);
    void startClosingHandshake();
    void closeWith(boost::beast::websocket::close_code code, std::string reason);

    std::shared_ptr<boost::asio::ssl::context> tlsContext_;
    // No permessage-deflate: it is never offered, and leaving it out drops its code paths.
    boost::beast::websocket::stream<NextLayer, false> ws_;
    boost::beast::flat_buffer buffer_;
    std::deque<std::shared_ptr<const std::string>> queue_;
    std::size_t queuedBytes_ = 0;
    std::unique_ptr<SendBudget::Account> budget_;  ///< queue_ counted server-wide
    boost::asio::basic_waitable_timer<
        std::chrono::steady_clock, boost::asio::wait_traits<std::chrono::steady_clock>, TcpExecutor>
        idleTimer_;
    bool heardFromPeer_ = true;
    bool pingOutstanding_ = false;
    WebSocketServer& server_;
    std::shared_ptr<WebSocketHandler> handler_;
    bool open_ = false;
    bool finished_ = false;
    Admission admission_;
    std::string address_;
    /// A close of ours is pending (closingCode_ says why): nothing more is queued, the close
    /// frame follows the queue.
    std::optional<std::string> closingReason_;
    boost::beast::websocket::close_code closingCode_ =
        boost::beast::websocket::close_code::policy_error;
};

extern template class WebSocketSession<TcpSocket>;
extern template class WebSocketSession<TlsStream>;

}  // namespace quindle
