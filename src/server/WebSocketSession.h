#pragma once

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <deque>
#include <memory>
#include <string>

#include "server/ClientConnection.h"

namespace quindle {

class WebSocketServer;
class WebSocketHandler;

/// @brief The transport of one WebSocket connection: handshake, reading whole messages,
/// a write queue with one write in flight, and close. Protocol work goes to its
/// WebSocketHandler.
///
/// Everything runs on the connection's own thread; send() and close() hop there.
class WebSocketSession final : public ClientConnection,
                               public std::enable_shared_from_this<WebSocketSession> {
public:
    /// Largest message a client may send; larger ones close the connection with status 1009.
    static constexpr std::size_t kMaxMessageBytes = 256 * 1024;
    /// Queued outgoing bytes beyond which a client that does not read is dropped.
    static constexpr std::size_t kMaxQueuedBytes = 64 * 1024 * 1024;

    WebSocketSession(boost::beast::tcp_stream stream, WebSocketServer& server);
    ~WebSocketSession() override;

    void run(boost::beast::http::request<boost::beast::http::string_body> request);

    void send(std::shared_ptr<const std::string> text) override;
    void close() override;
    boost::asio::any_io_executor executor() override;

private:
    void onAccept(boost::beast::error_code ec);
    void read();
    void onRead(boost::beast::error_code ec);
    void enqueue(std::shared_ptr<const std::string> text);
    void writeNext();
    void finish(boost::beast::error_code ec);

    boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
    boost::beast::flat_buffer buffer_;
    std::deque<std::shared_ptr<const std::string>> queue_;
    std::size_t queuedBytes_ = 0;
    WebSocketServer& server_;
    std::shared_ptr<WebSocketHandler> handler_;
    bool open_ = false;
    bool finished_ = false;
};

}  // namespace quindle
