#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <thread>

#include "SystemParts.h"
#include "TempDir.h"
#include "platform/AsyncBridges.h"
#include "platform/HttpClient.h"

namespace quindle {
namespace {

// This program's own parts of the computer: a task pool, the HTTP client, the process
// launcher and the random source (see SystemParts.h).
test::SystemParts systemParts;

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

/// Answers one request on 127.0.0.1 with @p reply after recording what it received.
class OneShotServer {
  public:
    explicit OneShotServer(
        std::function<http::response<http::string_body>(const http::request<http::string_body>&)>
            reply)
        : acceptor_(context_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        thread_ = std::thread([this, reply = std::move(reply)] {
            tcp::socket socket(context_);
            acceptor_.accept(socket);
            boost::beast::flat_buffer buffer;
            http::read(socket, buffer, received_);
            auto response = reply(received_);
            response.prepare_payload();
            http::write(socket, response);
            socket.shutdown(tcp::socket::shutdown_both);
        });
    }
    ~OneShotServer() { thread_.join(); }

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + path;
    }
    const http::request<http::string_body>& received() const { return received_; }

  private:
    asio::io_context context_;
    tcp::acceptor acceptor_;
    http::request<http::string_body> received_;
    std::thread thread_;
};

TEST(HttpClientTest, SendsMethodHeadersAndBodyAndReturnsAnyStatus) {
    OneShotServer server([](const auto&) {
        http::response<http::string_body> r(http::status::unauthorized, 11);
        r.set("X-Reply", "yes");
        r.body() = R"({"error":"nope"})";
        return r;
    });
    HttpRequest request;
    request.method = "PATCH";
    request.url = server.url("/rest/v1/items?id=eq.1");
    request.headers = {{"apikey", "k"}, {"Content-Type", "application/json"}};
    request.body = R"({"a":1})";
    const HttpResponse response = systemParts.http().perform(request);

    EXPECT_EQ(server.received().method_string(), "PATCH");
    EXPECT_EQ(server.received().target(), "/rest/v1/items?id=eq.1");
    EXPECT_EQ(server.received()["apikey"], "k");
    EXPECT_EQ(server.received().body(), R"({"a":1})");
    EXPECT_EQ(response.status, 401);
    EXPECT_EQ(response.header("x-reply"), "yes");
    EXPECT_EQ(response.body, R"({"error":"nope"})");
}

TEST(HttpClientTest, NoServerIsATransportError) {
    asio::io_context context;
    tcp::acceptor probe(context, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const auto port = probe.local_endpoint().port();
    probe.close();
    HttpRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(port) + "/";
    EXPECT_THROW(systemParts.http().perform(request), HttpTransportError);
}

TEST(HttpClientTest, DownloadStreamsToAFileAndReportsProgressFromACoroutine) {
    const std::string payload(300000, 'q');
    OneShotServer server([&](const auto&) {
        http::response<http::string_body> r(http::status::ok, 11);
        r.body() = payload;
        return r;
    });
    test::TempDir dir;
    std::uint64_t lastReceived = 0;
    HttpResponse response;
    asio::io_context context;
    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> {
            HttpRequest request;
            request.url = server.url("/asset");
            response = co_await runBlocking(systemParts.tasks(), [&] {
                return systemParts.http().download(request, dir / "asset",
                                                   [&](std::uint64_t received, std::uint64_t) {
                                                       lastReceived = received;
                                                       return true;
                                                   });
            });
        },
        asio::detached);
    context.run();
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(lastReceived, payload.size());
    EXPECT_EQ(std::filesystem::file_size(dir / "asset"), payload.size());
}

}  // namespace
}  // namespace quindle
