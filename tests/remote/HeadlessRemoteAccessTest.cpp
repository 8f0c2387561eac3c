/*
 * Tests HeadlessRemoteAccess, which on start brings up the tunnel (downloading the tool first if
 * none is installed) and prints a block. The block holds the connection address, a terminal QR
 * code and a hint, and a new token is issued on SIGUSR1. The tunnel runs a fake tool script
 * written into the temp dir, the printer passed in options stores each block in printed, and
 * runUntil keeps the queue running until a condition holds. The QR lines are checked by drawing
 * them as a picture and decoding it with zbar.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include "CapturedLog.h"
#include "RemoteTestSupport.h"
#include "SystemParts.h"
#include "TextLines.h"
#include "platform/Sha256.h"
#include "remote/HeadlessRemoteAccess.h"

namespace quindle {
namespace {

// This program's own parts of the computer: a task pool, the HTTP client, the process
// launcher and the random source (see SystemParts.h).
test::SystemParts systemParts;

using test::runUntil;
using test::writeFile;

// owner_all is 0700, which is enough to run the fake tool script.
constexpr auto kExecutable = std::filesystem::perms::owner_all;

/// The QR code lines of a printed block: those between the address line and the hint.
std::vector<std::string> codeLines(const std::string& block) {
    // Drops the address line and the hint. This relies on the block having at least those two
    // lines.
    auto all = test::lines(block);
    return {all.begin() + 1, all.end() - 1};
}

class HeadlessRemoteAccessTest : public ::testing::Test {
  protected:
    // With no baseURL, the setup's default release host is kept. A tool already present at
    // toolLocations is used, and a download goes to localToolPath. Both checksums are the script's
    // digest, so a downloaded copy of the script verifies.
    std::unique_ptr<TunnelService> makeTunnel(std::optional<std::string> baseURL = {}) {
        TunnelSetup setup = test::tunnelSetup(systemParts);
        setup.toolLocations = {dir / "tools/cloudflared"};
        setup.localToolPath = dir / "data/bin/cloudflared";
        if (baseURL) {
            setup.release.baseURL = *baseURL;
        }
        setup.release.amd64.sha256 = setup.release.arm64.sha256 = sha256Hex(toolScript());
        return std::make_unique<TunnelService>(queue, std::move(setup), SystemClock::instance(),
                                               systemParts.random());
    }

    // The script is given dir, so files it writes, such as the args file read later, land in the
    // temp dir.
    std::string toolScript() const { return test::fakeToolScript("one-chunk", dir.path()); }

    // The first value is showToken, which decides whether the token appears in the printed
    // address. Each printed block is stored whole.
    HeadlessRemoteAccess::Options options(bool showToken) {
        return {showToken, false, [this](std::string_view text) { printed.emplace_back(text); }};
    }

    test::TempDir dir;
    AsioMainQueue queue;
    std::vector<std::string> printed;
};

TEST_F(HeadlessRemoteAccessTest, PrintsTheConnectionStringAndCodeAndRenewsItOnSigusr1) {
    writeFile(dir / "tools/cloudflared", toolScript(), kExecutable);
    auto tunnel = makeTunnel();
    HeadlessRemoteAccess remote(queue, *tunnel, 8765, options(true));
    remote.start();
    ASSERT_TRUE(runUntil(queue, [&] { return !printed.empty(); }));

    // authenticatedURL is the address carrying the current token, so the first printed line must
    // end with it exactly.
    const std::string first = *tunnel->authenticatedURL();
    EXPECT_EQ(test::lines(printed[0]).front(), "Remote access: " + first);
    EXPECT_EQ(test::lines(printed[0]).back(),
              "Scan the code with a phone, or open the address above. For a new token: "
              "kill -USR1 " +
                  std::to_string(::getpid()));
    // Drawn and decoded, the QR lines must give back the same address, followed by the newline
    // that zbar adds.
    EXPECT_EQ(test::decodeWithZbar(test::pictureOfTerminalLines(codeLines(printed[0])), dir),
              first + "\n");

    ::raise(SIGUSR1);
    // runUntil keeps the queue running until the renewal has printed the second block.
    ASSERT_TRUE(runUntil(queue, [&] { return printed.size() == 2; }));
    const std::string second = *tunnel->authenticatedURL();
    EXPECT_NE(second, first);
    // The old token, the text after "?t=", is refused once a new one is issued.
    EXPECT_FALSE(tunnel->validateToken(first.substr(first.find("?t=") + 3)));
    EXPECT_EQ(test::lines(printed[1]).front(), "Remote access: " + second);
    EXPECT_EQ(test::decodeWithZbar(test::pictureOfTerminalLines(codeLines(printed[1])), dir),
              second + "\n");

    test::captureLog();
    remote.stop();
    // The poll lets the stop's queued work run, so its log line is present before the log is read.
    queue.poll();
    EXPECT_EQ(test::capturedLog(), "Cloudflared tunnel stopped\n");
    EXPECT_FALSE(tunnel->isRunning());
    // Stopping prints nothing more.
    EXPECT_EQ(printed.size(), 2U);
}

TEST_F(HeadlessRemoteAccessTest, WithoutATerminalTheTokenIsNotPrinted) {
    writeFile(dir / "tools/cloudflared", toolScript(), kExecutable);
    auto tunnel = makeTunnel();
    HeadlessRemoteAccess remote(queue, *tunnel, 8765, options(false));
    remote.start();
    ASSERT_TRUE(runUntil(queue, [&] { return !printed.empty(); }));
    // Read before stopping: stopping remote access withdraws the token.
    const auto token = tunnel->currentToken();
    ASSERT_TRUE(token);
    remote.stop();

    // Without showToken, the address line is only the tunnel host that the fake tool reports.
    EXPECT_EQ(test::lines(printed[0]).front(),
              "Remote access: https://quiet-river-1234.trycloudflare.com");
    // Neither the token nor U+2588, the full block that the QR drawing uses, may appear anywhere
    // in the block.
    EXPECT_EQ(printed[0].find(*token), std::string::npos);
    EXPECT_EQ(printed[0].find("\u2588"), std::string::npos);
}

TEST_F(HeadlessRemoteAccessTest, DownloadsTheToolWhenNoneIsInstalledThenStarts) {
    // The release host serves a tool that is the fake tunnel tool.
    writeFile(dir / "asset", toolScript());
    // The fake host serves the script itself as the release asset, so the downloaded tool can also
    // run as the tunnel.
    test::FakeReleaseServer server(dir / "asset");
    ASSERT_NE(server.port(), 0);
    auto tunnel = makeTunnel(server.baseURL("good"));
    HeadlessRemoteAccess remote(queue, *tunnel, 8765, options(true));
    remote.start();
    ASSERT_TRUE(runUntil(queue, [&] { return !printed.empty(); }));
    // The tool was installed at localToolPath, because nothing was written at toolLocations.
    EXPECT_EQ(tunnel->getCloudflaredPath(), dir / "data/bin/cloudflared");
    // The fake tool writes its arguments one per line, which shows it was started against the port
    // given to HeadlessRemoteAccess.
    EXPECT_EQ(test::readFile(dir / "args"), "tunnel\n--url\nhttp://localhost:8765\n");
    remote.stop();
}

TEST_F(HeadlessRemoteAccessTest, AFailedDownloadIsLoggedAndNothingStarts) {
    writeFile(dir / "asset", toolScript());
    test::FakeReleaseServer server(dir / "asset");
    ASSERT_NE(server.port(), 0);
    auto tunnel = makeTunnel(server.baseURL("missing"));
    HeadlessRemoteAccess remote(queue, *tunnel, 8765, options(true));
    test::captureLog();
    remote.start();
    bool sawDownloading = false;
    // Added after start, and guarded by sawDownloading, so the wait below cannot end before the
    // download has begun.
    tunnel->addListener([&] { sawDownloading = sawDownloading || tunnel->isDownloading(); });
    const bool ended = runUntil(queue, [&] { return sawDownloading && !tunnel->isDownloading(); });
    // A last poll lets work queued after the failure, such as its log line, run before the log is
    // read.
    queue.poll();
    const std::string log = test::capturedLog();
    ASSERT_TRUE(ended);
    // The log line gives the prefix, then the error's description.
    EXPECT_NE(log.find("Failed to download cloudflared: Failed to download cloudflared\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Cloudflared tunnel started"), std::string::npos);
    EXPECT_FALSE(tunnel->isRunning());
    EXPECT_TRUE(printed.empty());
}

}  // namespace
}  // namespace quindle
