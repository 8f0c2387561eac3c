/*
 * Tests that the tunnel service fetches the cloudflared tool from a local fake release host,
 * checks it against the SHA-256 given in its setup and installs it as an executable, and that each
 * failure leaves the bin folder without a new tool. Every test builds a TunnelService through
 * makeService, whose listener records whether a download was ever reported and each progress value
 * it saw. runToEnd drives the download on the fixture's queue and hands back the exception it
 * ended with, or nothing on success. The SHA-256 helpers the check depends on are tested first.
 */
#include <gtest/gtest.h>

#include "CapturedLog.h"
#include "RemoteTestSupport.h"
#include "SystemParts.h"
#include "platform/Sha256.h"
#include "remote/TunnelError.h"
#include "remote/TunnelService.h"

namespace quindle {
namespace {

// This program's own parts of the computer: a task pool, the HTTP client, the process
// launcher and the random source (see SystemParts.h).
test::SystemParts systemParts;

using test::readFile;
using test::writeFile;

// The two hex strings are the known digests of the empty input and of "abc". The file digest must
// match the string digest of the same bytes, and a missing file throws instead of giving a value.
TEST(Sha256Test, KnownDigests) {
    EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    test::TempDir dir;
    writeFile(dir / "abc", "abc");
    EXPECT_EQ(sha256HexOfFile(dir / "abc"), sha256Hex("abc"));
    EXPECT_THROW(sha256HexOfFile(dir / "missing"), std::system_error);
}

/// Downloads from the fake release host into a private folder of the test's own.
class CloudflaredDownloadTest : public ::testing::Test {
  protected:
    // The asset is a shell script padded with 300000 bytes of 'q'. The server is made only after
    // the file is written, because it serves the file at dir / "asset".
    CloudflaredDownloadTest() {
        asset = "#!/bin/sh\necho fake cloudflared\n" + std::string(300000, 'q');
        writeFile(dir / "asset", asset);
        server = std::make_unique<test::FakeReleaseServer>(dir / "asset");
    }

    std::unique_ptr<TunnelService> makeService(const std::string& route) {
        TunnelSetup setup = test::tunnelSetup(systemParts);
        setup.localToolPath = binDir() / "cloudflared";
        // The route is part of baseURL, and the release path is added after it, as the log check
        // in the first test spells out.
        setup.release.baseURL = server->baseURL(route);
        // The fake serves its own file, whatever the processor.
        setup.release.amd64.sha256 = setup.release.arm64.sha256 = sha256Hex(asset);
        auto service = std::make_unique<TunnelService>(
            queue, std::move(setup), SystemClock::instance(), systemParts.random());
        // The lambda captures the raw pointer because the unique_ptr is moved out by the return.
        // It runs on each change and ORs isDownloading into sawDownloading, so a short downloading
        // state is not missed, and it appends every progress value that is present.
        service->addListener([this, s = service.get()] {
            sawDownloading = sawDownloading || s->isDownloading();
            if (auto progress = s->downloadProgress()) {
                progressSeen.push_back(*progress);
            }
        });
        return service;
    }

    std::filesystem::path binDir() const { return dir / "data/Quindle/bin"; }

    // directory_iterator throws if binDir does not exist, so an empty result in the failure test
    // also proves that the download attempt created the folder.
    std::vector<std::string> filesInBin() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(binDir())) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    // Declared first, so it is destroyed last, after the server that serves a file inside it.
    test::TempDir dir;
    std::string asset;
    std::unique_ptr<test::FakeReleaseServer> server;
    AsioMainQueue queue;
    bool sawDownloading = false;
    std::vector<DownloadProgress> progressSeen;
};

// Capture starts after makeService, so only the download's own log lines are compared.
TEST_F(CloudflaredDownloadTest, AVerifiedDownloadIsInstalledExecutable) {
    ASSERT_NE(server->port(), 0);
    auto service = makeService("good");
    test::captureLog();
    const auto failure = test::runToEnd(queue, service->downloadCloudflared());
    const std::string log = test::capturedLog();
    ASSERT_FALSE(failure);

    const auto installed = binDir() / "cloudflared";
    EXPECT_EQ(readFile(installed), asset);
    EXPECT_EQ(test::modeOf(installed), 0755U);
    EXPECT_EQ(filesInBin(), std::vector<std::string>{"cloudflared"});
    EXPECT_EQ(service->getCloudflaredPath(), installed);
    // The expected URL is baseURL, then the release path with the pinned version, then the asset
    // name chosen for this machine's processor.
    EXPECT_EQ(log, "Downloading cloudflared from " + server->baseURL("good") +
                       "/cloudflare/cloudflared/releases/download/" +
                       std::string(kCloudflaredPinnedVersion) + "/" +
                       CloudflaredRelease{}.assetFor(processorName())->name +
                       "\ncloudflared downloaded and installed to " + installed.string() + "\n");

    EXPECT_TRUE(sawDownloading);
    EXPECT_FALSE(service->isDownloading());
    EXPECT_FALSE(service->downloadProgress());
    ASSERT_FALSE(progressSeen.empty());
    // The last progress must be complete, with the asset's size as both values. Once the download
    // has ended, the service reports no progress at all.
    EXPECT_EQ(progressSeen.back(), (DownloadProgress{asset.size(), asset.size()}));
}

// Pairs a fake-host route with a check of the exception that the download ends with.
struct FailureCase {
    const char* route;
    std::function<void(std::exception_ptr)> check;
};

TEST_F(CloudflaredDownloadTest, FailuresLeaveNothingExecutableBehind) {
    ASSERT_NE(server->port(), 0);
    // Builds a check that rethrows and requires a TunnelError with this code and text. Any other
    // std::exception is reported as a test failure instead of escaping the loop.
    auto expectTunnelError = [](TunnelError::Code code, const char* text) {
        return [=](std::exception_ptr failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const TunnelError& error) {
                EXPECT_EQ(error.code(), code);
                EXPECT_EQ(error.description(), text);
            } catch (const std::exception& other) {
                ADD_FAILURE() << "unexpected error: " << other.what();
            }
        };
    };
    const FailureCase cases[] = {
        {"tampered", expectTunnelError(TunnelError::Code::checksumMismatch,
                                       "Downloaded cloudflared does not match its published "
                                       "checksum")},
        {"missing",
         expectTunnelError(TunnelError::Code::downloadFailed, "Failed to download cloudflared")},
        {"broken",
         [](std::exception_ptr failure) {
             // A broken transfer surfaces as the HTTP client's own error, not wrapped in a
             // TunnelError.
             EXPECT_THROW(std::rethrow_exception(failure), HttpTransportError);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.route);
        auto service = makeService(c.route);
        // Reset for each case, because the listener of the previous case's service wrote to the
        // same flag.
        sawDownloading = false;
        const auto failure = test::runToEnd(queue, service->downloadCloudflared());
        ASSERT_TRUE(failure);
        c.check(failure);
        // Whichever way the download failed, neither the tool nor any partial file may remain in
        // bin.
        EXPECT_EQ(filesInBin(), std::vector<std::string>{});
        EXPECT_FALSE(service->getCloudflaredPath());
        EXPECT_TRUE(sawDownloading);
        EXPECT_FALSE(service->isDownloading());
        // The failure stays visible until the next attempt.
        ASSERT_TRUE(service->downloadError());
        EXPECT_FALSE(service->downloadError()->empty());
    }
}

// The older copy is created with owner_all (0700). A verified download replaces it and sets mode
// 0755.
TEST_F(CloudflaredDownloadTest, AFailedDownloadKeepsTheInstalledCopyAndASuccessfulOneReplacesIt) {
    ASSERT_NE(server->port(), 0);
    const auto installed = binDir() / "cloudflared";
    writeFile(installed, "#!/bin/sh\necho older\n", std::filesystem::perms::owner_all);

    // Truthy because the tampered download fails. A fresh service is used for each attempt.
    EXPECT_TRUE(test::runToEnd(queue, makeService("tampered")->downloadCloudflared()));
    EXPECT_EQ(readFile(installed), "#!/bin/sh\necho older\n");
    EXPECT_EQ(filesInBin(), std::vector<std::string>{"cloudflared"});

    EXPECT_FALSE(test::runToEnd(queue, makeService("good")->downloadCloudflared()));
    EXPECT_EQ(readFile(installed), asset);
    EXPECT_EQ(test::modeOf(installed), 0755U);
}

// A regular file at data/Quindle makes creating the bin folder beneath it fail. The filesystem
// error comes through unwrapped, and the downloading state is still cleared.
TEST_F(CloudflaredDownloadTest, AFolderThatCannotBeCreatedEndsTheDownload) {
    ASSERT_NE(server->port(), 0);
    writeFile(dir / "data/Quindle", "a file where the folder should be");
    auto service = makeService("good");
    const auto failure = test::runToEnd(queue, service->downloadCloudflared());
    EXPECT_THROW(std::rethrow_exception(failure), std::filesystem::filesystem_error);
    EXPECT_FALSE(service->isDownloading());
}

}  // namespace
}  // namespace quindle
