#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fstream>
#include <regex>

#include "ChildProcess.h"
#include "TempDir.h"

namespace quindle {
namespace {

using namespace std::chrono_literals;
namespace http = boost::beast::http;

std::vector<std::string> environmentFor(const test::TempDir& home) {
    return {"XDG_CONFIG_HOME=" + (home / "config").string(),
            "XDG_STATE_HOME=" + (home / "state").string(),
            "XDG_DATA_HOME=" + (home / "data").string()};
}

void writeSettings(const test::TempDir& home, const std::string& json) {
    std::filesystem::create_directories(home / "config/Quindle");
    std::ofstream(home / "config/Quindle/settings.json") << json;
}

int startedPort(const std::string& output) {
    std::smatch match;
    const std::regex started("WebSocket server started on port (\\d+)");
    return std::regex_search(output, match, started) ? std::stoi(match[1]) : 0;
}

TEST(HeadlessTest, ServesThePageAndStopsCleanlyOnInterrupt) {
    test::TempDir home;
    writeSettings(home, R"({"serverPort":0})");
    test::ChildProcess quindle(QUINDLE_BINARY, {"--headless"}, environmentFor(home));
    ASSERT_TRUE(quindle.waitForOutput("Quindle started successfully!", 10s)) << quindle.output();
    const int port = startedPort(quindle.output());
    ASSERT_GT(port, 0) << quindle.output();
    EXPECT_NE(quindle.output().find(":" + std::to_string(port) + "/"), std::string::npos)
        << "the address to open is printed";

    boost::asio::io_context context;
    boost::beast::tcp_stream stream(context);
    stream.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"),
                                                  static_cast<unsigned short>(port)));
    http::request<http::empty_body> request(http::verb::get, "/", 11);
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    http::write(stream, request);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    EXPECT_EQ(response.result_int(), 200);
    EXPECT_NE(response.body().find("<html"), std::string::npos);

    quindle.signal(SIGINT);
    EXPECT_EQ(quindle.wait(), 0) << quindle.output();
    EXPECT_NE(quindle.output().find("Quindle stopped"), std::string::npos);
}

TEST(HeadlessTest, PortInUseIsReportedAndStartUpCompletes) {
    boost::asio::io_context context;
    boost::asio::ip::tcp::acceptor taken(
        context, boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::any(), 0));
    const int port = taken.local_endpoint().port();

    test::TempDir home;
    writeSettings(home, R"({"serverPort":)" + std::to_string(port) + "}");
    test::ChildProcess quindle(QUINDLE_BINARY, {"--headless"}, environmentFor(home));
    ASSERT_TRUE(quindle.waitForOutput("Quindle started successfully!", 10s)) << quindle.output();
    EXPECT_NE(quindle.output().find("Failed to start WebSocket server: Address already in use"),
              std::string::npos)
        << quindle.output();
    quindle.signal(SIGTERM);
    EXPECT_EQ(quindle.wait(), 0);
}

}  // namespace
}  // namespace quindle
