#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ChangeListeners.h"
#include "platform/Clock.h"
#include "platform/HttpClient.h"
#include "platform/MainQueue.h"
#include "platform/ProcessLauncher.h"
#include "platform/SecureRandom.h"
#include "remote/CloudflaredRelease.h"

namespace quindle {

/// @brief Where TunnelService finds, starts and downloads the tunnel tool.
struct TunnelSetup {
    /// @param http          downloads the tool
    /// @param launcher      runs the tool
    /// @param executor      the task pool: where the tool's output is read, its exit awaited
    ///                      and its download run
    TunnelSetup(HttpClient& http, ProcessLauncher& launcher, boost::asio::any_io_executor executor)
        : httpClient(&http), processLauncher(&launcher), toolExecutor(std::move(executor)) {}

    /// Installed copies, tried in order before the private copy.
    std::vector<std::filesystem::path> toolLocations;
    /// The private copy that downloadCloudflared() installs.
    std::filesystem::path localToolPath;
    CloudflaredRelease release;
    HttpClient* httpClient;
    ProcessLauncher* processLauncher;
    boost::asio::any_io_executor toolExecutor;

    /// The search path and the usual install locations, then
    /// $XDG_DATA_HOME/Quindle/bin/cloudflared; the pinned release from its public host.
    static TunnelSetup system(HttpClient& http, ProcessLauncher& launcher,
                              boost::asio::any_io_executor executor);
};

/// @brief Bytes of a download received so far and the expected total (0 while unknown).
struct DownloadProgress {
    std::uint64_t received = 0;
    std::uint64_t total = 0;
    bool operator==(const DownloadProgress&) const = default;
};

/// @brief Remote access: the tunnel tool run as a child process, which publishes the local
/// server under a public https address, and the access token that guards that address.
///
/// Observable state (isRunning, tunnelURL, isDownloading, downloadError, downloadProgress and
/// the token) changes only on the main queue, and listeners are called there after every
/// change; the getters may be called from any thread. startTunnel(), stopTunnel(),
/// regenerateToken() and the listener calls belong to the main thread. Token and expiry are
/// swapped as one unit, so validateToken() may run on any thread and always sees a matching
/// pair. The token lives only in memory and is never logged.
///
/// The child is watched: when the tool exits by itself the exit is logged and the state
/// returns to stopped. Destroying the service (on the main thread) terminates a running child.
/// The tool is stopped together with its process group, and killed when this process ends.
class TunnelService {
  public:
    using ListenerId = ChangeListeners::Id;

    TunnelService(MainQueue& mainQueue, TunnelSetup setup, const Clock& clock,
                  SecureRandom& random);
    ~TunnelService();
    TunnelService(const TunnelService&) = delete;
    TunnelService& operator=(const TunnelService&) = delete;

    // --- Tunnel -----------------------------------------------------------------------------

    /// Starts the tool for the local server on @p port with a new token; does nothing while
    /// a tunnel runs. Logs "cloudflared not found" when there is no tool.
    void startTunnel(int port);
    /// Terminates the tool; the address is cleared and the token withdrawn.
    void stopTunnel();
    /// The first executable among the install locations and the private copy, in that order.
    std::optional<std::filesystem::path> getCloudflaredPath() const;
    const std::filesystem::path& localCloudflaredPath() const { return setup_.localToolPath; }
    /// Roughly how many bytes downloadCloudflared() fetches.
    std::uint64_t downloadSize() const { return setup_.release.approximateBytes; }
    /// Looks for the tunnel's public address in a piece of the tool's output and publishes
    /// the first one found (on the main queue). Any thread.
    void parseCloudflaredOutput(std::string_view text);

    /// Downloads the pinned release for this processor, checks its SHA-256 and installs it
    /// as the private copy. Start it from the main thread; the service must outlive it.
    /// Fails with TunnelError, HttpTransportError or a file-system error.
    boost::asio::awaitable<void> downloadCloudflared();
    /// Stops a running download at its next chunk; it then fails with an HttpTransportError of
    /// kind cancelled, and no error is published for it. Any thread.
    void cancelDownload();

    bool isRunning() const;
    std::optional<std::string> tunnelURL() const;
    bool isDownloading() const;
    std::optional<std::string> downloadError() const;
    /// Present while a download runs and has received something.
    std::optional<DownloadProgress> downloadProgress() const;
    /// Why the last start failed or the tool ended by itself; cleared by the next start and
    /// by stopTunnel().
    std::optional<std::string> tunnelError() const;

    // --- Access token -----------------------------------------------------------------------

    /// Draws a new token now and publishes it, valid for 24 hours, on the main queue.
    void regenerateToken();

    /// True when @p token equals the current token and the current time is before its expiry.
    [[nodiscard]] bool validateToken(std::optional<std::string_view> token) const;

    /// The tunnel address followed by "?t=" and the token, when both exist.
    std::optional<std::string> authenticatedURL() const;

    std::optional<std::string> currentToken() const;
    std::optional<Clock::TimePoint> tokenExpiry() const;

    /// Main queue only.
    void setTunnelURL(std::optional<std::string> url);

    // --- Observation ------------------------------------------------------------------------

    /// Calls @p onChange on the main queue after every change of the observable state.
    /// Main thread only.
    ListenerId addListener(std::function<void()> onChange);
    void removeListener(ListenerId id);

    /// The first quick-tunnel address in @p text, if any.
    static std::optional<std::string> findTunnelURL(std::string_view text);

  private:
    struct TokenState {
        std::string token;
        Clock::TimePoint expiry;
    };
    struct Relay;

    std::shared_ptr<const TokenState> tokenState() const;
    /// Runs @p change on the main queue while the service exists, then notifies listeners.
    void onMainQueue(std::function<void(TunnelService&)> change);
    void childExited(std::uint64_t session, ProcessExit exit);
    void storeTunnelURL(std::optional<std::string> url);
    /// Publishes @p error as tunnelError() on the main queue.
    void setTunnelError(std::optional<std::string> error);

    MainQueue& mainQueue_;
    const Clock& clock_;
    SecureRandom& random_;
    TunnelSetup setup_;
    std::shared_ptr<Relay> relay_;

    mutable std::mutex mutex_;
    std::shared_ptr<const TokenState> token_;
    std::optional<std::string> tunnelURL_;
    bool isRunning_ = false;
    bool isDownloading_ = false;
    std::optional<std::string> downloadError_;
    std::optional<DownloadProgress> downloadProgress_;
    std::optional<std::string> tunnelError_;
    std::shared_ptr<std::atomic<bool>> downloadCancelled_ =
        std::make_shared<std::atomic<bool>>(false);

    // Main thread only.
    std::shared_ptr<RunningProcess> tunnelProcess_;
    std::uint64_t session_ = 0;
    ChangeListeners listeners_;
};

}  // namespace quindle
