#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <fstream>
#include <thread>

#include "ChildProcess.h"
#include "Eventually.h"
#include "TempDir.h"
#include "app/DesktopLauncher.h"
#include "recording/XvfbServer.h"

namespace quindle {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

void makeProgram(const fs::path& path, fs::perms mode = fs::perms::owner_all) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n";
    fs::permissions(path, mode);
}

TEST(DesktopLauncherTest, FindsTheShellBesideTheLauncherOrInLibexec) {
    test::TempDir dir;
    const auto launcher = dir / "usr/bin/quindle";
    makeProgram(launcher);
    EXPECT_EQ(findDesktopShell(launcher), std::nullopt);

    makeProgram(dir / "usr/bin/quindle-gui", fs::perms::owner_read);  // not executable
    EXPECT_EQ(findDesktopShell(launcher), std::nullopt);

    makeProgram(dir / "usr/libexec/quindle/quindle-gui");
    EXPECT_EQ(findDesktopShell(launcher), dir / "usr/libexec/quindle/quindle-gui");

    makeProgram(dir / "usr/bin/quindle-gui");  // a build tree: beside the launcher wins
    EXPECT_EQ(findDesktopShell(launcher), dir / "usr/bin/quindle-gui");
}

TEST(DesktopLauncherTest, AGraphicalSessionWithoutTheShellIsAClearError) {
    test::TempDir dir;
    fs::create_directories(dir / "bin");
    fs::copy_file(QUINDLE_BINARY, dir / "bin/quindle");
    test::ChildProcess quindle((dir / "bin/quindle").string(), {},
                               {"DISPLAY=:99", "XDG_CONFIG_HOME=" + (dir / "config").string()});
    EXPECT_EQ(quindle.wait(), 1);
    EXPECT_NE(quindle.output().find("quindle-gui) is not installed"), std::string::npos)
        << quindle.output();
    EXPECT_FALSE(fs::exists(dir / "config/Quindle")) << "nothing should have started";
}

TEST(DesktopLauncherTest, WithADisplayTheLauncherRunsTheDesktopShell) {
    test::XvfbServer xvfb;
    ASSERT_FALSE(xvfb.display().empty());
    test::TempDir home;
    fs::create_directories(home / "config/Quindle");
    std::ofstream(home / "config/Quindle/settings.json") << R"({"serverPort":0})";
    test::ChildProcess quindle(QUINDLE_BINARY, {},
                               {"DISPLAY=" + xvfb.display(), "QT_QPA_PLATFORM=xcb",
                                "XDG_CONFIG_HOME=" + (home / "config").string(),
                                "XDG_STATE_HOME=" + (home / "state").string(),
                                "XDG_DATA_HOME=" + (home / "data").string()});
    ASSERT_TRUE(quindle.waitForOutput("WebSocket server started on port", 20s)) << quindle.output();
    EXPECT_EQ(quindle.output().find("(headless)"), std::string::npos) << quindle.output();
    quindle.signal(SIGTERM);
    EXPECT_EQ(quindle.wait(), 0) << quindle.output();
    EXPECT_NE(quindle.output().find("Quindle stopped"), std::string::npos) << quindle.output();
}

/// The environment of a desktop session on @p xvfb whose folders (configuration, state, data
/// and the runtime folder with the control socket) are all in @p home.
std::vector<std::string> sessionIn(const test::TempDir& home, const test::XvfbServer& xvfb,
                                   int port = 0) {
    fs::create_directories(home / "config/Quindle");
    fs::create_directories(home / "run");
    fs::permissions(home / "run", fs::perms::owner_all);
    std::ofstream(home / "config/Quindle/settings.json") << R"({"serverPort":)" << port << "}";
    return {"DISPLAY=" + xvfb.display(),
            "QT_QPA_PLATFORM=xcb",
            "XDG_RUNTIME_DIR=" + (home / "run").string(),
            "XDG_CONFIG_HOME=" + (home / "config").string(),
            "XDG_STATE_HOME=" + (home / "state").string(),
            "XDG_DATA_HOME=" + (home / "data").string()};
}

/// The id of a visible window titled "Quindle" on @p xvfb, waited for at most @p limit
/// (polling the X server, which has no event for it); "" when none showed.
std::string visibleQuindleWindow(const test::XvfbServer& xvfb, std::chrono::milliseconds limit) {
    std::string window;
    test::eventually(
        [&] {
            test::ChildProcess search("/usr/bin/xdotool",
                                      {"search", "--onlyvisible", "--name", "^Quindle$"},
                                      {"DISPLAY=" + xvfb.display()});
            if (search.wait() != 0) {
                return false;
            }
            window = search.output().substr(0, search.output().find('\n'));
            return true;
        },
        limit, 100ms);
    return window;
}

// One Quindle per user and configuration: a second launch hands over to the first and ends.
TEST(DesktopLauncherTest, ASecondLaunchOpensTheFirstsPanelAndAHeadlessOneRefuses) {
    test::XvfbServer xvfb;
    ASSERT_FALSE(xvfb.display().empty());
    test::TempDir home;
    const auto env = sessionIn(home, xvfb);
    test::ChildProcess first(QUINDLE_BINARY, {}, env);
    ASSERT_TRUE(first.waitForOutput("Quindle started successfully!", 20s)) << first.output();

    EXPECT_EQ(visibleQuindleWindow(xvfb, 0ms), "") << "the panel opens only when asked";

    test::ChildProcess second(QUINDLE_BINARY, {}, env);
    EXPECT_EQ(second.wait(), 0) << second.output();
    EXPECT_NE(second.output().find("its panel is open"), std::string::npos) << second.output();
    EXPECT_EQ(second.output().find("WebSocket server started"), std::string::npos)
        << second.output();
    ASSERT_TRUE(first.waitForOutput("Another launch of Quindle: showing the panel", 10s))
        << first.output();
    // The panel is on the screen: a visible window of the first process, titled after it.
    EXPECT_NE(visibleQuindleWindow(xvfb, 10s), "");

    test::ChildProcess headless(QUINDLE_BINARY, {"--headless"}, env);
    EXPECT_EQ(headless.wait(), 1) << headless.output();
    EXPECT_NE(headless.output().find("the Quindle tray app (process "), std::string::npos)
        << headless.output();
    EXPECT_NE(headless.output().find("already serves this configuration"), std::string::npos)
        << headless.output();

    first.signal(SIGTERM);
    EXPECT_EQ(first.wait(), 0) << first.output();
}

// A tray app that could not listen keeps running with its panel showing why (and Retry): a
// second launch still finds it, opens that panel and ends, rather than starting another tray.
TEST(DesktopLauncherTest, ATrayWhosePortIsTakenIsStillTheOneInstance) {
    test::XvfbServer xvfb;
    ASSERT_FALSE(xvfb.display().empty());
    test::TempDir home;
    boost::asio::io_context context;
    boost::asio::ip::tcp::acceptor taken(
        context, boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::any(), 0));
    const auto env = sessionIn(home, xvfb, taken.local_endpoint().port());
    test::ChildProcess first(QUINDLE_BINARY, {}, env);
    ASSERT_TRUE(first.waitForOutput("Failed to start WebSocket server", 20s)) << first.output();

    test::ChildProcess second(QUINDLE_BINARY, {}, env);
    // A second tray would not end: waited for with a limit.
    ASSERT_TRUE(second.waitForOutput("its panel is open", 20s)) << second.output();
    EXPECT_EQ(second.wait(), 0) << second.output();
    EXPECT_EQ(second.output().find("Failed to start WebSocket server"), std::string::npos)
        << second.output();
    EXPECT_TRUE(first.waitForOutput("Another launch of Quindle: showing the panel", 10s))
        << first.output();

    test::ChildProcess headless(QUINDLE_BINARY, {"--headless"}, env);
    EXPECT_EQ(headless.wait(), 1) << headless.output();
    EXPECT_NE(
        headless.output().find("not listening on its port) already serves this configuration"),
        std::string::npos)
        << headless.output();

    first.signal(SIGTERM);
    EXPECT_EQ(first.wait(), 0) << first.output();
}

// The tray app started while the headless service serves the same configuration says so, and
// on "Stop Service and Take Over" (the default button) the service ends and the tray app runs.
TEST(DesktopLauncherTest, TheTrayAppTakesOverFromAHeadlessServiceWhenAsked) {
    test::XvfbServer xvfb;
    ASSERT_FALSE(xvfb.display().empty());
    test::TempDir home;
    const auto env = sessionIn(home, xvfb);
    test::ChildProcess service(QUINDLE_BINARY, {"--headless"}, env);
    ASSERT_TRUE(service.waitForOutput("Quindle started successfully!", 20s)) << service.output();

    test::ChildProcess tray(QUINDLE_BINARY, {}, env);
    // The question is a window titled "Quindle"; Return presses its default button.
    const std::string window = visibleQuindleWindow(xvfb, 20s);
    ASSERT_FALSE(window.empty()) << tray.output();
    EXPECT_EQ(tray.output().find("WebSocket server started"), std::string::npos) << tray.output();
    ASSERT_EQ(xvfb.xdotool({"windowfocus", window}), 0);
    ASSERT_EQ(xvfb.xdotool({"key", "Return"}), 0);

    EXPECT_EQ(service.wait(), 0) << service.output();
    EXPECT_NE(service.output().find("another Quindle takes over"), std::string::npos)
        << service.output();
    ASSERT_TRUE(tray.waitForOutput("Quindle started successfully!", 20s)) << tray.output();
    EXPECT_NE(tray.output().find("Took over from the headless Quindle service (process "),
              std::string::npos)
        << tray.output();
    tray.signal(SIGTERM);
    EXPECT_EQ(tray.wait(), 0) << tray.output();
}

}  // namespace
}  // namespace quindle
