#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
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
#include "PrivateKeyring.h"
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

std::string settingsText(const test::TempDir& home) {
    std::ifstream file(home / "config/Quindle/settings.json");
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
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

unsigned modeOf(const std::filesystem::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777U;
}

// `quindle pair` and `quindle devices` ask the running instance over its private socket.
TEST(HeadlessTest, PairAndDevicesCommandsTalkToTheRunningInstance) {
    test::TempDir home;
    writeSettings(home, R"({"serverPort":0})");
    auto env = environmentFor(home);
    env.push_back("XDG_RUNTIME_DIR=");  // the state folder then holds the socket
    {
        test::ChildProcess absent(QUINDLE_BINARY, {"pair"}, env);
        EXPECT_EQ(absent.wait(), 2) << absent.output();
        EXPECT_NE(absent.output().find("no running Quindle"), std::string::npos) << absent.output();
    }
    test::ChildProcess quindle(QUINDLE_BINARY, {"--headless"}, env);
    ASSERT_TRUE(quindle.waitForOutput("Quindle started successfully!", 10s)) << quindle.output();
    // Not a terminal: no code in the output, only the way to get one.
    EXPECT_NE(quindle.output().find("run `quindle pair`"), std::string::npos) << quindle.output();

    const auto runDir = home / "state/Quindle/run";
    EXPECT_EQ(modeOf(runDir), 0700U);
    bool socketFound = false;
    for (const auto& entry : std::filesystem::directory_iterator(runDir)) {
        socketFound = entry.is_socket();
        EXPECT_EQ(modeOf(entry.path()), 0600U) << entry.path();
    }
    EXPECT_TRUE(socketFound);

    test::ChildProcess pair(QUINDLE_BINARY, {"pair"}, env);
    EXPECT_EQ(pair.wait(), 0) << pair.output();
    EXPECT_TRUE(std::regex_search(pair.output(), std::regex("Pairing code: [0-9]{3} [0-9]{3}")))
        << pair.output();
    EXPECT_NE(pair.output().find("/pair"), std::string::npos);
    EXPECT_EQ(quindle.output().find(pair.output().substr(pair.output().find("Pairing code: "), 21)),
              std::string::npos)
        << "the code is not logged by the instance";

    test::ChildProcess list(QUINDLE_BINARY, {"devices"}, env);
    EXPECT_EQ(list.wait(), 0);
    EXPECT_NE(list.output().find("No paired devices"), std::string::npos) << list.output();
    test::ChildProcess revoke(QUINDLE_BINARY, {"devices", "revoke", "NOPE"}, env);
    EXPECT_EQ(revoke.wait(), 1);
    EXPECT_NE(revoke.output().find("No such device"), std::string::npos) << revoke.output();

    quindle.signal(SIGTERM);
    EXPECT_EQ(quindle.wait(), 0);
    EXPECT_TRUE(std::filesystem::is_empty(runDir)) << "the socket is removed at exit";
}

// An upgrade from a version without pairing: a deck but no device registry. Said once.
TEST(HeadlessTest, TheFirstStartAfterAnUpgradeSaysOnceThatPhonesMustBePaired) {
    test::TempDir home;
    writeSettings(home, R"({"serverPort":0})");
    {
        test::ChildProcess first(QUINDLE_BINARY, {"--headless"}, environmentFor(home));
        ASSERT_TRUE(first.waitForOutput("Quindle started successfully!", 10s)) << first.output();
        EXPECT_EQ(first.output().find("now pairs each phone"), std::string::npos)
            << "a first start is not an upgrade";
        first.signal(SIGTERM);
        EXPECT_EQ(first.wait(), 0);
    }
    std::filesystem::remove(home / "config/Quindle/devices.json");  // as before pairing existed
    for (const bool expected : {true, false}) {
        test::ChildProcess quindle(QUINDLE_BINARY, {"--headless"}, environmentFor(home));
        ASSERT_TRUE(quindle.waitForOutput("Quindle started successfully!", 10s))
            << quindle.output();
        EXPECT_EQ(quindle.output().find("now pairs each phone") != std::string::npos, expected)
            << quindle.output();
        quindle.signal(SIGTERM);
        EXPECT_EQ(quindle.wait(), 0);
    }
}

/// Starts a headless Quindle, stops it once it has started and returns what it printed.
std::string startAndStop(const std::vector<std::string>& environment) {
    test::ChildProcess quindle(QUINDLE_BINARY, {"--headless"}, environment);
    EXPECT_TRUE(quindle.waitForOutput("Quindle started successfully!", 10s)) << quindle.output();
    quindle.signal(SIGTERM);
    EXPECT_EQ(quindle.wait(), 0);
    return quindle.output();
}

void expectSaidOnce(const std::string& output, const std::string& line) {
    const auto first = output.find(line);
    EXPECT_NE(first, std::string::npos) << output;
    EXPECT_EQ(output.find(line, first + 1), std::string::npos) << output;
}

const char* const kKeyMarker = R"json("claudeApiKey":"(kept in the desktop keyring)")json";

// A service started where the keyring holding the API key cannot be reached says so once, and
// keeps the key's place in settings.json.
TEST(HeadlessTest, AKeyInAnUnreachableKeyringIsReportedOnce) {
    test::TempDir home;
    writeSettings(home, std::string("{\"serverPort\":0,") + kKeyMarker + "}");
    std::filesystem::create_directories(home / "run");
    auto environment = environmentFor(home);
    environment.push_back("DBUS_SESSION_BUS_ADDRESS=");
    environment.push_back("XDG_RUNTIME_DIR=" + (home / "run").string());
    expectSaidOnce(startAndStop(environment),
                   "Keyring: The desktop keyring cannot be reached (no session bus): AI generation "
                   "(its API key) is unavailable until Quindle runs where the keyring is, or it "
                   "is entered again.");
    EXPECT_NE(settingsText(home).find(kKeyMarker), std::string::npos);
}

// A headless service with a desktop keyring: the key typed into settings.json moves into the
// keyring at start; started again while the keyring is locked (as at boot, before anyone logs
// in), it says once what does not work until the keyring is unlocked.
TEST(HeadlessTest, TheKeyMovesIntoTheKeyringAndALockedKeyringIsReportedOnce) {
    test::TempDir home;
    test::PrivateKeyring keyring(home / "keyring");
    ASSERT_TRUE(keyring.busUp()) << keyring.busOutput();
    ASSERT_EQ(keyring.startKeyring(), 0) << keyring.toolOutput();
    writeSettings(home, R"({"serverPort":0,"claudeApiKey":"sk-headless-1"})");
    auto environment = environmentFor(home);
    environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + keyring.address());
    const std::string first = startAndStop(environment);
    EXPECT_EQ(first.find("Keyring"), std::string::npos) << first;
    EXPECT_EQ(settingsText(home).find("sk-headless-1"), std::string::npos) << settingsText(home);
    EXPECT_NE(settingsText(home).find(kKeyMarker), std::string::npos);

    ASSERT_EQ(keyring.lock(), 0) << keyring.toolOutput();
    expectSaidOnce(startAndStop(environment),
                   "Keyring: The desktop keyring is locked: AI generation (its API key) is "
                   "unavailable until it is unlocked.");
    EXPECT_NE(settingsText(home).find(kKeyMarker), std::string::npos);
}

}  // namespace
}  // namespace quindle
