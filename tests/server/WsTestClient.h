#pragma once

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <optional>
#include <string>

namespace quindle::test {

namespace beast = boost::beast;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

/// A WebSocket client for tests; every wait is bounded so a broken server fails the test
/// instead of hanging it.
struct WsClientOptions {
    std::string host = {};  ///< Host header; empty: "127.0.0.1:<port>"
    std::string target = "/";
    std::optional<std::string> origin = std::nullopt;
    std::optional<std::string> cookie = std::nullopt;  ///< a Cookie header, as a browser sends it
    /// A device secret, offered as the page does: Sec-WebSocket-Protocol
    /// "quindle.v1, quindle.auth.<secret>".
    std::optional<std::string> secret = std::nullopt;
    /// The loopback address to connect from ("127.0.0.2"): another computer, as the server
    /// sees it. Empty: the system's choice.
    std::string localAddress = {};
};

class WsTestClient {
  public:
    using Options = WsClientOptions;

    explicit WsTestClient(std::uint16_t port)
        : WsTestClient(port, Options{"", "/", std::nullopt, std::nullopt}) {}

    WsTestClient(std::uint16_t port, Options options) : ws_(context_) {
        tcp::resolver resolver(context_);
        if (!options.localAddress.empty()) {
            auto& socket = beast::get_lowest_layer(ws_).socket();
            socket.open(tcp::v4());
            socket.bind(tcp::endpoint(asio::ip::make_address(options.localAddress), 0));
        }
        beast::get_lowest_layer(ws_).connect(
            tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        const std::string host =
            options.host.empty() ? "127.0.0.1:" + std::to_string(port) : options.host;
        ws_.set_option(beast::websocket::stream_base::decorator(
            [origin = options.origin, cookie = options.cookie,
             secret = options.secret](beast::websocket::request_type& request) {
                if (origin) {
                    request.set(beast::http::field::origin, *origin);
                }
                if (cookie) {
                    request.set(beast::http::field::cookie, *cookie);
                }
                if (secret) {
                    request.set(beast::http::field::sec_websocket_protocol,
                                "quindle.v1, quindle.auth." + *secret);
                }
            }));
        ws_.control_callback([this](beast::websocket::frame_type kind, beast::string_view payload) {
            if (kind == beast::websocket::frame_type::pong) {
                lastPong_ = std::string(payload);
            }
        });
        ws_.read_message_max(64 * 1024 * 1024);
        beast::error_code ec;
        beast::get_lowest_layer(ws_).expires_after(std::chrono::seconds(5));
        ws_.async_handshake(handshakeResponse_, host, options.target,
                            [&](beast::error_code e) { ec = e; });
        context_.run();
        context_.restart();
        handshakeError_ = ec;
        beast::get_lowest_layer(ws_).expires_never();
    }

    bool connected() const { return !handshakeError_; }
    const beast::websocket::response_type& handshakeResponse() const { return handshakeResponse_; }

    void send(const std::string& text) {
        ws_.text(true);
        ws_.write(asio::buffer(text));
    }
    void send(const boost::json::object& message) { send(boost::json::serialize(message)); }

    /// The next text message, or nothing when none arrives in time or the connection ended.
    std::optional<std::string> read(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        beast::flat_buffer buffer;
        std::optional<beast::error_code> result;
        ws_.async_read(buffer, [&](beast::error_code ec, std::size_t) { result = ec; });
        context_.run_for(limit);
        if (!result) {
            // Abandon the read: the connection is in an unknown state, so close it.
            beast::get_lowest_layer(ws_).close();
            context_.run();
            context_.restart();
            return std::nullopt;
        }
        context_.restart();
        lastError_ = *result;
        if (*result) {
            return std::nullopt;
        }
        return beast::buffers_to_string(buffer.data());
    }

    /// Reads until a message of that type arrives (other messages are skipped).
    std::optional<boost::json::object> readType(
        const std::string& type, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            auto text = read(std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now()));
            if (!text) {
                return std::nullopt;
            }
            auto value = boost::json::parse(*text);
            if (value.as_object().at("type").as_string() == type) {
                return value.as_object();
            }
        }
        return std::nullopt;
    }

    /// Keeps a read pending for @p period, answering the server's pings as a browser does;
    /// true when the connection was still open and silent at the end. The connection is
    /// closed afterwards either way.
    bool staysOpenWhileReading(std::chrono::milliseconds period) {
        beast::flat_buffer buffer;
        std::optional<beast::error_code> result;
        ws_.async_read(buffer, [&](beast::error_code ec, std::size_t) { result = ec; });
        context_.run_for(period);
        const bool open = !result;
        beast::get_lowest_layer(ws_).close();
        context_.run();
        context_.restart();
        return open;
    }

    void ping(const std::string& payload) {
        ws_.ping(beast::websocket::ping_data(payload.c_str()));
    }
    const std::optional<std::string>& lastPong() const { return lastPong_; }
    beast::error_code lastError() const { return lastError_; }
    beast::websocket::close_reason closeReason() const { return ws_.reason(); }

    void close() {
        beast::error_code ec;
        ws_.close(beast::websocket::close_code::normal, ec);
    }

  private:
    asio::io_context context_;
    beast::websocket::stream<beast::tcp_stream> ws_;
    beast::websocket::response_type handshakeResponse_;
    beast::error_code handshakeError_;
    beast::error_code lastError_;
    std::optional<std::string> lastPong_;
};

/// Sends raw bytes on a fresh connection and returns everything the server sends back until
/// it closes the connection or @p limit passes.
inline std::string rawExchange(std::uint16_t port, const std::string& bytes,
                               std::chrono::milliseconds limit = std::chrono::seconds(3)) {
    asio::io_context context;
    beast::tcp_stream stream(context);
    stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    asio::write(stream.socket(), asio::buffer(bytes));
    std::string received;
    std::array<char, 65536> chunk{};
    std::function<void()> readMore = [&] {
        stream.async_read_some(asio::buffer(chunk), [&](beast::error_code ec, std::size_t n) {
            received.append(chunk.data(), n);
            if (!ec) {
                readMore();
            }
        });
    };
    readMore();
    context.run_for(limit);
    return received;
}

}  // namespace quindle::test
