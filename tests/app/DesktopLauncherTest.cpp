#include "app/DesktopLauncher.h"

#include <gtest/gtest.h>

#include <fstream>

#include "ChildProcess.h"
#include "TempDir.h"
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

}  // namespace
}  // namespace quindle
