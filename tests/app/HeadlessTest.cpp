#include <gtest/gtest.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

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

TEST(HeadlessTest, StartUpThatCannotListenSaysSoAndExitsWithAFailure) {
    boost::asio::io_context context;
    boost::asio::ip::tcp::acceptor taken(
        context, boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::any(), 0));
    const int port = taken.local_endpoint().port();

    test::TempDir home;
    writeSettings(home, R"({"serverPort":)" + std::to_string(port) + "}");
    test::ChildProcess quindle(QUINDLE_BINARY, {"--headless"}, environmentFor(home));
    ASSERT_TRUE(quindle.waitForOutput("Quindle did not start", 15s)) << quindle.output();
    const int status = quindle.wait();
    const std::string& output = quindle.output();
    EXPECT_EQ(status, 1) << output;
    EXPECT_NE(output.find("Failed to start WebSocket server: Address already in use"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("Quindle could not listen on port " + std::to_string(port) +
                          ": Address already in use"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("is another Quindle running?"), std::string::npos) << output;
    EXPECT_EQ(output.find("started successfully"), std::string::npos) << output;
}

// The tunnel tool publishes this computer on the internet: it must not outlive Quindle, even
// when Quindle gets no chance to stop it. The fake tool is told not to ask for that itself.
TEST(HeadlessTest, TheTunnelToolEndsWhenQuindleIsKilled) {
    test::TempDir home;
    writeSettings(home, R"({"serverPort":0})");
    const auto bin = home / "bin";
    std::filesystem::create_directories(bin);
    const auto pidFile = home / "tool.pid";
    {
        std::ofstream script(bin / "cloudflared");
        script << "#!/bin/sh\nexec '" << QUINDLE_FIXTURES << "/fake-cloudflared' --outlive-parent"
               << " --pid-file '" << pidFile.string() << "' \"$@\"\n";
    }
    std::filesystem::permissions(bin / "cloudflared", std::filesystem::perms::owner_all);
    auto environment = environmentFor(home);
    environment.push_back("PATH=" + bin.string() + ":" + std::getenv("PATH"));
    environment.push_back("HOME=" + home.path().string());

    test::ChildProcess quindle(QUINDLE_BINARY, {"--headless", "--remote"}, environment);
    ASSERT_TRUE(quindle.waitForOutput("Tunnel URL: https://", 30s)) << quindle.output();
    std::ifstream pidText(pidFile);
    pid_t tool = 0;
    pidText >> tool;
    ASSERT_GT(tool, 0);
    const int toolFd = static_cast<int>(::syscall(SYS_pidfd_open, tool, 0));
    ASSERT_GE(toolFd, 0) << "the tool is running";

    const auto killed = std::chrono::steady_clock::now();
    quindle.signal(SIGKILL);
    pollfd gone{toolFd, POLLIN, 0};
    const bool ended = ::poll(&gone, 1, 30000) == 1;
    const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - killed);
    EXPECT_TRUE(ended) << "the tunnel tool outlived Quindle";
    std::cout << "tunnel tool ended " << after.count() << " ms after SIGKILL of quindle\n";
    if (!ended) {
        ::syscall(SYS_pidfd_send_signal, toolFd, SIGKILL, nullptr, 0);
    }
    ::close(toolFd);
    EXPECT_EQ(quindle.wait(), -SIGKILL);
}

}  // namespace
}  // namespace quindle
