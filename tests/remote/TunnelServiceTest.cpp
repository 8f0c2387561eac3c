/*
 * Tests the tunnel service against a fake tunnel tool started through a generated shell script.
 * The fixture writes that script in the test's chosen mode and builds a service whose only tool is
 * the script. It also records each distinct address that listeners see. Tests call startTunnel or
 * stopTunnel and then pump the main queue with runUntil or poll, because state changes and
 * listener calls are applied there, not inside the call. The fake tool writes its arguments and
 * pid into the temp dir, which tests read to check the launch and that the process ends.
 * Standalone tests cover tool lookup, install locations, the address pattern, listeners, queued
 * changes and release asset choice.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include "CapturedLog.h"
#include "RemoteTestSupport.h"
#include "SystemParts.h"
#include "remote/TunnelService.h"

namespace quindle {
namespace {

// This program's own parts of the computer: a task pool, the HTTP client, the process
// launcher and the random source (see SystemParts.h).
test::SystemParts systemParts;

using test::readFile;
using test::runUntil;
using test::writeFile;

// Mode 0755, so the script carries execute bits; the lookup test below shows that a 0600 file is
// passed over as no tool.
constexpr auto kExecutable =
    std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
    std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
    std::filesystem::perms::others_exec;

/// A tunnel service whose only tool is the fake one, in the mode a test asks for.
class TunnelProcessTest : public ::testing::Test {
  protected:
    // Writes the fake script at tools/cloudflared for the given mode, passing the temp dir root as
    // the place for its args and pid records, and makes that script the only search location.
    std::unique_ptr<TunnelService> makeService(const std::string& mode) {
        writeFile(dir / "tools/cloudflared", test::fakeToolScript(mode, dir.path()), kExecutable);
        TunnelSetup setup = test::tunnelSetup(systemParts);
        setup.toolLocations = {dir / "tools/cloudflared"};
        // The private-copy path is never written by this fixture, so lookup can only find the
        // script.
        setup.localToolPath = dir / "data/bin/cloudflared";
        auto service = std::make_unique<TunnelService>(
            queue, std::move(setup), SystemClock::instance(), systemParts.random());
        // The listener holds the raw service pointer, which stays valid while the service lives.
        // It appends only when an address is set and differs from the last one recorded, so
        // notifications for token changes add nothing: notifications showing A, A, none, B record
        // [A, B].
        service->addListener([this, s = service.get()] {
            const auto url = s->tunnelURL();
            if (url && (urls.empty() || urls.back() != *url)) {
                urls.push_back(*url);
            }
        });
        return service;
    }

    // stoi throws if the pid file is missing or has no leading number, so the tests call this only
    // once the tool has published an address.
    pid_t toolPid() const { return std::stoi(readFile(dir / "pid")); }

    // Signal 0 only probes for the process, and ESRCH means there is none; a child that has exited
    // but not been reaped still answers, so this turns true only once it is reaped.
    static bool processGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

    test::TempDir dir;
    AsioMainQueue queue;
    std::vector<std::string> urls;  // every address the listeners saw, in order
};

// Log capture starts before startTunnel so that the token line, written before the launch, is
// caught too.
TEST_F(TunnelProcessTest, StartsTheToolForTheServerPortAndPublishesItsAddress) {
    auto service = makeService("one-chunk");
    test::captureLog();
    service->startTunnel(8765);
    EXPECT_FALSE(service->isRunning());  // the flag follows on the main queue

    ASSERT_TRUE(runUntil(queue, [&] { return service->tunnelURL().has_value(); }));
    const std::string log = test::capturedLog();

    EXPECT_EQ(readFile(dir / "args"), "tunnel\n--url\nhttp://localhost:8765\n");
    EXPECT_TRUE(service->isRunning());
    EXPECT_EQ(service->tunnelURL(), "https://quiet-river-1234.trycloudflare.com");
    ASSERT_TRUE(service->currentToken());
    EXPECT_EQ(service->authenticatedURL(),
              "https://quiet-river-1234.trycloudflare.com?t=" + *service->currentToken());
    // The order is token first, then the start, then the address.
    EXPECT_EQ(log,
              "Generated new access token\n"
              "Cloudflared tunnel started\n"
              "Tunnel URL: https://quiet-river-1234.trycloudflare.com\n");
    // The token must never appear in the log, even though it is part of the authenticated address.
    EXPECT_EQ(log.find(*service->currentToken()), std::string::npos);
}

// One output mode of the fake tool and the exact sequence of addresses the fixture's listener
// should record.
struct OutputCase {
    const char* mode;
    std::vector<std::string> addresses;  // what the service publishes, in order
};

// Lets gtest print the mode name for a case instead of a byte dump in failure messages.
void PrintTo(const OutputCase& c, std::ostream* out) {
    *out << c.mode;
}

class TunnelOutputTest : public TunnelProcessTest,
                         public ::testing::WithParamInterface<OutputCase> {};

TEST_P(TunnelOutputTest, AddressesAreReadFromEachChunkAsItArrives) {
    const OutputCase& c = GetParam();
    auto service = makeService(c.mode);
    service->startTunnel(8765);
    // Waits until enough addresses are recorded and the last one is the final expected address;
    // the extra poll then drains anything still queued, so a stray later notification would break
    // the equality check.
    ASSERT_TRUE(runUntil(queue, [&] {
        return urls.size() >= c.addresses.size() && urls.back() == c.addresses.back();
    })) << testing::PrintToString(urls);
    queue.poll();
    EXPECT_EQ(urls, c.addresses);
    EXPECT_EQ(service->tunnelURL(), c.addresses.back());
}

INSTANTIATE_TEST_SUITE_P(
    FakeTool, TunnelOutputTest,
    ::testing::Values(
        // An address cut across two chunks is not recognised; a later whole one is.
        OutputCase{"split", {"https://after-split.trycloudflare.com"}},
        // A later chunk's address replaces the earlier one.
        OutputCase{
            "twice",
            {"https://first-tunnel.trycloudflare.com", "https://second-tunnel.trycloudflare.com"}},
        // Of two addresses in one chunk the first counts.
        OutputCase{"two-in-one", {"https://first-of-two.trycloudflare.com"}},
        // A chunk that is not UTF-8 is skipped whole.
        OutputCase{"not-utf8", {"https://clean.trycloudflare.com"}}),
    [](const auto& param) {
        // gtest parameter names may contain only letters, digits and underscores, so "two-in-one"
        // becomes "twoinone".
        std::string name = param.param.mode;
        std::erase(name, '-');
        return name;
    });

// A second start while running must be a no-op: nothing logged, the same token and the same tool
// process.
TEST_F(TunnelProcessTest, StartingWhileRunningChangesNothing) {
    auto service = makeService("one-chunk");
    service->startTunnel(8765);
    ASSERT_TRUE(runUntil(queue, [&] { return service->tunnelURL().has_value(); }));
    const auto token = service->currentToken();
    const pid_t pid = toolPid();

    test::captureLog();
    service->startTunnel(8765);
    queue.poll();
    EXPECT_EQ(test::capturedLog(), "");
    EXPECT_EQ(service->currentToken(), token);
    EXPECT_EQ(toolPid(), pid);
    EXPECT_TRUE(service->isRunning());
}

// After stop, the address, token and running flag are all cleared, and the old token no longer
// validates. The process check uses runUntil because the tool ends asynchronously. The restart
// then gets a fresh token and a new pid.
TEST_F(TunnelProcessTest, StopEndsTheToolAndEveryStartHasItsOwnToken) {
    auto service = makeService("one-chunk");
    service->startTunnel(8765);
    ASSERT_TRUE(runUntil(queue, [&] { return service->tunnelURL().has_value(); }));
    const std::string first = *service->currentToken();
    const pid_t firstPid = toolPid();

    test::captureLog();
    service->stopTunnel();
    queue.poll();
    EXPECT_EQ(test::capturedLog(), "Cloudflared tunnel stopped\n");
    EXPECT_FALSE(service->isRunning());
    EXPECT_FALSE(service->tunnelURL());
    EXPECT_FALSE(service->authenticatedURL());
    EXPECT_FALSE(service->validateToken(first));  // stopping withdraws the token
    EXPECT_FALSE(service->currentToken());
    EXPECT_TRUE(runUntil(queue, [&] { return processGone(firstPid); }));

    service->startTunnel(8765);
    ASSERT_TRUE(runUntil(queue, [&] { return service->tunnelURL().has_value(); }));
    const std::string second = *service->currentToken();
    EXPECT_NE(first, second);
    EXPECT_FALSE(service->validateToken(first));
    EXPECT_TRUE(service->validateToken(second));
    EXPECT_NE(toolPid(), firstPid);
}

// In "exit" mode the tool ends by itself with status 3. The extra listener records that the
// service was running at some point, so the wait distinguishes "ran and then stopped" from "never
// started".
TEST_F(TunnelProcessTest, AToolThatExitsByItselfIsReportedAndTheTunnelCanStartAgain) {
    auto service = makeService("exit");
    bool sawRunning = false;
    service->addListener([&] { sawRunning = sawRunning || service->isRunning(); });
    test::captureLog();
    service->startTunnel(8765);
    ASSERT_TRUE(runUntil(queue, [&] { return sawRunning && !service->isRunning(); }));
    const std::string log = test::capturedLog();

    EXPECT_NE(log.find("Cloudflared tunnel exited unexpectedly (status 3)\n"), std::string::npos)
        << log;
    EXPECT_FALSE(service->tunnelURL());
    EXPECT_FALSE(service->authenticatedURL());

    const auto token = service->currentToken();
    // A new token proves that the exit cleared the running state; a start seen as already running
    // would keep the old token.
    service->startTunnel(8765);
    queue.poll();
    EXPECT_NE(service->currentToken(), token);  // a new run, not "already running"
}

// In "silent" mode the tool runs but never prints an address. The pid file shows it really
// started, and the poll drains queued updates before checking that no address was published.
TEST_F(TunnelProcessTest, OutputWithoutAnAddressLeavesTheTunnelRunningWithoutOne) {
    auto service = makeService("silent");
    service->startTunnel(8765);
    ASSERT_TRUE(runUntil(queue, [&] { return service->isRunning(); }));
    ASSERT_TRUE(runUntil(queue, [&] { return std::filesystem::exists(dir / "pid"); }));
    queue.poll();
    EXPECT_FALSE(service->tunnelURL());
    EXPECT_FALSE(service->authenticatedURL());
}

// No script is written, so lookup finds nothing. The start logs only the missing tool and
// generates no token.
TEST_F(TunnelProcessTest, WithoutAToolNothingStarts) {
    TunnelSetup setup = test::tunnelSetup(systemParts);
    setup.toolLocations = {dir / "tools/cloudflared"};
    setup.localToolPath = dir / "data/bin/cloudflared";
    TunnelService service(queue, setup, SystemClock::instance(), systemParts.random());

    test::captureLog();
    service.startTunnel(8765);
    queue.poll();
    EXPECT_EQ(test::capturedLog(), "cloudflared not found\n");
    EXPECT_FALSE(service.isRunning());
    EXPECT_FALSE(service.currentToken());
}

// The token is generated before the launch is tried, so it survives a failed launch while the
// running flag stays false.
TEST_F(TunnelProcessTest, ALaunchFailureIsLoggedAndTheStateStaysStopped) {
    // Executable, but its interpreter does not exist: the start itself fails.
    writeFile(dir / "tools/cloudflared", "#!/nonexistent/interpreter\n", kExecutable);
    TunnelSetup setup = test::tunnelSetup(systemParts);
    setup.toolLocations = {dir / "tools/cloudflared"};
    TunnelService service(queue, setup, SystemClock::instance(), systemParts.random());

    test::captureLog();
    service.startTunnel(8765);
    queue.poll();
    const std::string log = test::capturedLog();
    EXPECT_EQ(log.rfind("Generated new access token\nFailed to start cloudflared: ", 0), 0U) << log;
    EXPECT_FALSE(service.isRunning());
    EXPECT_TRUE(service.currentToken());  // already replaced, as before a launch
}

// Dropping the last owner of the service must end the tool process.
TEST_F(TunnelProcessTest, DestroyingTheServiceEndsTheTool) {
    auto service = makeService("one-chunk");
    service->startTunnel(8765);
    ASSERT_TRUE(runUntil(queue, [&] { return service->tunnelURL().has_value(); }));
    const pid_t pid = toolPid();
    service.reset();
    EXPECT_TRUE(runUntil(queue, [&] { return processGone(pid); }));
}

// Locations are tried in list order and the first executable file wins; the private copy is used
// only when no listed location qualifies.
TEST(TunnelServiceTest, TheFirstExecutableLocationWinsAndThePrivateCopyComesLast) {
    test::TempDir dir;
    AsioMainQueue queue;
    const auto installed = dir / "usr/bin/cloudflared";
    const auto notExecutable = dir / "opt/bin/cloudflared";
    const auto privateCopy = dir / "data/bin/cloudflared";
    TunnelSetup setup = test::tunnelSetup(systemParts);
    setup.toolLocations = {notExecutable, installed};
    setup.localToolPath = privateCopy;
    TunnelService service(queue, setup, SystemClock::instance(), systemParts.random());

    // Nothing exists yet, so there is no tool.
    EXPECT_FALSE(service.getCloudflaredPath());
    // writeFile's default mode is 0600, so this file is skipped.
    writeFile(notExecutable, "#!/bin/sh\n");  // 0600
    writeFile(privateCopy, "#!/bin/sh\n", kExecutable);
    // At this point only the private copy is executable.
    EXPECT_EQ(service.getCloudflaredPath(), privateCopy);
    writeFile(installed, "#!/bin/sh\n", kExecutable);
    // An executable listed location now takes precedence over the private copy.
    EXPECT_EQ(service.getCloudflaredPath(), installed);
    // The directory is created with its default permissions, and it must still be rejected as a
    // tool.
    std::filesystem::create_directories(dir / "dir/cloudflared");  // a folder is no tool
    setup.toolLocations = {dir / "dir/cloudflared"};
    setup.localToolPath.clear();
    EXPECT_FALSE(TunnelService(queue, setup, SystemClock::instance(), systemParts.random())
                     .getCloudflaredPath());
}

// From the search path, the relative and empty entries are dropped and "/usr/bin/" is normalised;
// the fixed snap, linuxbrew and per-user .local locations follow, the last one built from the home
// argument.
TEST(TunnelServiceTest, InstallLocationsFollowTheSearchPathThenTheUsualPlaces) {
    const auto locations = cloudflaredInstallLocations(
        "/opt/tools:relative/bin::/usr/bin/:/usr/local/bin", "/home/ann");
    const std::vector<std::filesystem::path> expected = {
        "/opt/tools/cloudflared",
        "/usr/bin/cloudflared",
        "/usr/local/bin/cloudflared",
        "/snap/bin/cloudflared",
        "/home/linuxbrew/.linuxbrew/bin/cloudflared",
        "/home/ann/.local/bin/cloudflared",
    };
    EXPECT_EQ(locations, expected);
    // The system setup puts its private copy in a directory named bin, under the name cloudflared.
    const auto installed =
        TunnelSetup::system(systemParts.http(), systemParts.processes(), systemParts.tasks());
    EXPECT_EQ(installed.localToolPath.filename(), "cloudflared");
    EXPECT_EQ(installed.localToolPath.parent_path().filename(), "bin");
}

// A match needs https, a non-empty name of letters, digits and hyphens, and the literal domain;
// only the first match counts, without any path after it.
TEST(TunnelServiceTest, TheAddressPatternIsTheQuickTunnelDomain) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"INF |  https://calm-sea-42.trycloudflare.com  |",
         "https://calm-sea-42.trycloudflare.com"},
        {"https://A-b-9.trycloudflare.com/path", "https://A-b-9.trycloudflare.com"},
        {"x https://one.trycloudflare.com y https://two.trycloudflare.com",
         "https://one.trycloudflare.com"},
        {"http://plain.trycloudflare.com", std::nullopt},
        {"https://dotless.trycloudflareXcom", std::nullopt},
        {"https://under_score.trycloudflare.com", std::nullopt},
        {"https://.trycloudflare.com", std::nullopt},
        {"Requesting new quick Tunnel on trycloudflare.com...", std::nullopt},
        {"https://calm-sea-42.example.com", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(TunnelService::findTunnelURL(text), expected) << text;
    }
}

TEST(TunnelServiceTest, ParsedAddressesArePublishedOnTheMainQueue) {
    AsioMainQueue queue;
    TunnelService service(queue, test::tunnelSetup(systemParts), SystemClock::instance(),
                          systemParts.random());
    int changes = 0;
    service.addListener([&] { ++changes; });

    // Each chunk is parsed on its own, so an address split across two calls never matches and
    // nothing is queued.
    service.parseCloudflaredOutput("https://half-");
    service.parseCloudflaredOutput("way.trycloudflare.com");
    queue.poll();
    EXPECT_FALSE(service.tunnelURL());
    EXPECT_EQ(changes, 0);

    test::captureLog();
    service.parseCloudflaredOutput("|  https://whole-way.trycloudflare.com  |");
    // The parsed address is applied only when the queue runs, so it is still unset here.
    EXPECT_FALSE(service.tunnelURL());
    queue.poll();
    EXPECT_EQ(test::capturedLog(), "Tunnel URL: https://whole-way.trycloudflare.com\n");
    EXPECT_EQ(service.tunnelURL(), "https://whole-way.trycloudflare.com");
    EXPECT_EQ(changes, 1);
}

TEST(TunnelServiceTest, ListenersHearTokenChangesAndCanBeRemoved) {
    AsioMainQueue queue;
    TunnelService service(queue, test::tunnelSetup(systemParts), SystemClock::instance(),
                          systemParts.random());
    int first = 0;
    int second = 0;
    const auto id = service.addListener([&] { ++first; });
    service.addListener([&] { ++second; });

    service.regenerateToken();
    EXPECT_EQ(first, 0);  // listeners run on the main queue, after the change
    queue.poll();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);

    // Only the removed listener stops hearing; the other keeps counting.
    service.removeListener(id);
    service.regenerateToken();
    queue.poll();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
}

TEST(TunnelServiceTest, ChangesQueuedForAServiceThatIsGoneDoNothing) {
    AsioMainQueue queue;
    {
        TunnelService service(queue, test::tunnelSetup(systemParts), SystemClock::instance(),
                              systemParts.random());
        // This queues one change and then destroys the service before the change runs.
        service.parseCloudflaredOutput("https://late.trycloudflare.com");
    }
    test::captureLog();
    // The queued handler still runs, which is why poll reports one, but it logs nothing.
    EXPECT_EQ(queue.poll(), 1U);
    EXPECT_EQ(test::capturedLog(), "");  // the change found no service to apply to
}

// Only the x86_64/amd64 and aarch64/arm64 names map to assets. urlOf joins baseURL with
// cloudflare/cloudflared/releases/download/, then the pinned version and the asset name, so
// setting baseURL with a trailing slash points downloads at a local server.
TEST(TunnelServiceTest, ReleaseAssetsFollowTheProcessor) {
    CloudflaredRelease release;
    const std::pair<const char*, const char*> cases[] = {
        {"x86_64", "cloudflared-linux-amd64"},
        {"amd64", "cloudflared-linux-amd64"},
        {"aarch64", "cloudflared-linux-arm64"},
        {"arm64", "cloudflared-linux-arm64"},
        {"armv7l", nullptr},
        {"i686", nullptr},
        {"riscv64", nullptr},
    };
    for (const auto& [machine, asset] : cases) {
        const auto chosen = release.assetFor(machine);
        if (asset == nullptr) {
            EXPECT_FALSE(chosen) << machine;
        } else {
            ASSERT_TRUE(chosen) << machine;
            EXPECT_EQ(chosen->name, asset);
        }
    }
    EXPECT_EQ(release.assetFor("x86_64")->sha256, kCloudflaredLinuxAmd64Sha256);
    EXPECT_EQ(release.assetFor("aarch64")->sha256, kCloudflaredLinuxArm64Sha256);
    EXPECT_EQ(release.urlOf(release.amd64),
              "https://github.com/cloudflare/cloudflared/releases/download/" +
                  std::string(kCloudflaredPinnedVersion) + "/cloudflared-linux-amd64");
    release.baseURL = "http://127.0.0.1:9/good/";
    EXPECT_EQ(release.urlOf(release.arm64),
              "http://127.0.0.1:9/good/cloudflare/cloudflared/releases/download/" +
                  std::string(kCloudflaredPinnedVersion) + "/cloudflared-linux-arm64");
}

}  // namespace
}  // namespace quindle
