#include "remote/TunnelService.h"

#include <unistd.h>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdlib>
#include <system_error>

#include "platform/AsyncBridges.h"
#include "platform/ErrorText.h"
#include "platform/Log.h"
#include "platform/MainQueueGate.h"
#include "platform/Paths.h"
#include "platform/Utf8.h"
#include "remote/AccessToken.h"
#include "remote/CloudflaredInstaller.h"
#include "remote/TunnelError.h"

namespace quindle {

/// What the child's callbacks and background work hold instead of the service itself: they
/// may outlive it. Changes reach the service through the gate, which the destructor closes.
struct TunnelService::Relay {
    Relay(MainQueue& queue, TunnelService& owner)
        : gate(MainQueueGate::open(queue)), service(&owner) {}

    void post(std::function<void(TunnelService&)> change) {
        // The service is only looked at once the gate let the change run: it exists then.
        gate->post([target = service, change = std::move(change)] {
            change(*target);
            target->listeners_.notify();
        });
    }

    std::shared_ptr<MainQueueGate> gate;
    TunnelService* service;
};

namespace {

std::string describeExit(const ProcessExit& exit) {
    if (exit.signal != 0) {
        return "signal " + std::to_string(exit.signal);
    }
    return "status " + std::to_string(exit.exitCode);
}

}  // namespace

TunnelSetup TunnelSetup::system(HttpClient& http, ProcessLauncher& launcher,
                                boost::asio::any_io_executor executor) {
    TunnelSetup setup(http, launcher, std::move(executor));
    const char* searchPath = std::getenv("PATH");
    setup.toolLocations = cloudflaredInstallLocations(searchPath != nullptr ? searchPath : "",
                                                      Paths::homeDirectory());
    setup.localToolPath = Paths::dataDirectory() / "bin" / "cloudflared";
    return setup;
}

TunnelService::TunnelService(MainQueue& mainQueue, TunnelSetup setup, const Clock& clock,
                             SecureRandom& random)
    : mainQueue_(mainQueue),
      clock_(clock),
      random_(random),
      setup_(std::move(setup)),
      relay_(std::make_shared<Relay>(mainQueue, *this)) {}

TunnelService::~TunnelService() {
    relay_->gate->close();
    // A child nobody watches any more would keep a public address open to nothing.
    if (tunnelProcess_) {
        tunnelProcess_->terminate();
    }
}

void TunnelService::onMainQueue(std::function<void(TunnelService&)> change) {
    relay_->post(std::move(change));
}

// --- Tunnel -----------------------------------------------------------------------------------

std::optional<std::string> TunnelService::findTunnelURL(std::string_view text) {
    // "https://<letters, digits, hyphens>.trycloudflare.com", scanned by hand: the tool's
    // output is read on a pool thread that may still be running while the process exits,
    // when a static pattern object would be destroyed under it.
    constexpr std::string_view scheme = "https://";
    constexpr std::string_view domain = ".trycloudflare.com";
    const auto isLabelChar = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-';
    };
    for (auto at = text.find(scheme); at != std::string_view::npos;
         at = text.find(scheme, at + 1)) {
        const auto label = at + scheme.size();
        auto end = label;
        while (end < text.size() && isLabelChar(text[end])) {
            ++end;
        }
        if (end > label && text.substr(end, domain.size()) == domain) {
            return std::string(text.substr(at, end + domain.size() - at));
        }
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> TunnelService::getCloudflaredPath() const {
    auto usable = [](const std::filesystem::path& candidate) {
        std::error_code ec;
        return std::filesystem::is_regular_file(candidate, ec) &&
               ::access(candidate.c_str(), X_OK) == 0;
    };
    for (const auto& candidate : setup_.toolLocations) {
        if (usable(candidate)) {
            return candidate;
        }
    }
    if (!setup_.localToolPath.empty() && usable(setup_.localToolPath)) {
        return setup_.localToolPath;
    }
    return std::nullopt;
}

void TunnelService::startTunnel(int port) {
    // The process handle, not the published flag, tells whether one runs: the flag follows
    // a launch only once the main queue has run.
    if (tunnelProcess_) {
        return;
    }
    setTunnelError(std::nullopt);
    const auto tool = getCloudflaredPath();
    if (!tool) {
        logLine("cloudflared not found");
        setTunnelError("The tunnel tool is not installed");
        return;
    }
    regenerateToken();

    ProcessSpec spec;
    spec.program = tool->string();
    spec.arguments = {"tunnel", "--url", "http://localhost:" + std::to_string(port)};
    spec.output = OutputMode::merged;
    // A public address must never stay open after we are gone, a crash or SIGKILL included.
    spec.endWithParent = true;

    // Output and exit of this run only count while it is the current one: a late chunk from a
    // stopped tunnel must not bring its address back.
    const std::uint64_t session = ++session_;
    ProcessCallbacks callbacks;
    callbacks.onOutput = [relay = relay_, session](std::string_view chunk) {
        if (!isValidUtf8(chunk)) {
            return;
        }
        if (auto url = findTunnelURL(chunk)) {
            relay->post([session, url = std::move(*url)](TunnelService& service) {
                if (service.session_ != session || !service.tunnelProcess_) {
                    return;
                }
                service.storeTunnelURL(url);
                logLine("Tunnel URL: " + url);
            });
        }
    };
    callbacks.onExit = [relay = relay_, session](ProcessExit exit) {
        relay->post(
            [session, exit](TunnelService& service) { service.childExited(session, exit); });
    };

    try {
        tunnelProcess_ = setup_.processLauncher->start(std::move(spec), std::move(callbacks),
                                                       setup_.toolExecutor);
    } catch (const std::exception& error) {
        logLine(std::string("Failed to start cloudflared: ") + error.what());
        setTunnelError(std::string("The tunnel tool could not start: ") + error.what());
        return;
    }
    onMainQueue([session](TunnelService& service) {
        if (service.session_ == session && service.tunnelProcess_) {
            std::lock_guard lock(service.mutex_);
            service.isRunning_ = true;
        }
    });
    logLine("Cloudflared tunnel started");
}

void TunnelService::childExited(std::uint64_t session, ProcessExit exit) {
    if (session != session_ || !tunnelProcess_) {
        return;  // stopped on purpose, or an earlier run
    }
    tunnelProcess_.reset();
    {
        std::lock_guard lock(mutex_);
        isRunning_ = false;
        tunnelURL_.reset();
    }
    logLine("Cloudflared tunnel exited unexpectedly (" + describeExit(exit) + ")");
    setTunnelError("The tunnel tool stopped by itself (" + describeExit(exit) + ")");
}

void TunnelService::setTunnelError(std::optional<std::string> error) {
    onMainQueue([error = std::move(error)](TunnelService& service) {
        std::lock_guard lock(service.mutex_);
        service.tunnelError_ = error;
    });
}

std::optional<std::string> TunnelService::tunnelError() const {
    std::lock_guard lock(mutex_);
    return tunnelError_;
}

void TunnelService::cancelDownload() {
    downloadCancelled_->store(true);
}

void TunnelService::stopTunnel() {
    ++session_;
    {
        // The token guards the tunnel's address; with the tunnel gone it must not admit
        // anyone any more, through a later tunnel or otherwise.
        std::lock_guard lock(mutex_);
        token_.reset();
    }
    if (tunnelProcess_) {
        tunnelProcess_->terminate();
        tunnelProcess_.reset();
    }
    onMainQueue([](TunnelService& service) {
        std::lock_guard lock(service.mutex_);
        service.isRunning_ = false;
        service.tunnelURL_.reset();
        service.tunnelError_.reset();
    });
    logLine("Cloudflared tunnel stopped");
}

void TunnelService::parseCloudflaredOutput(std::string_view text) {
    if (auto url = findTunnelURL(text)) {
        onMainQueue([url = std::move(*url)](TunnelService& service) {
            service.storeTunnelURL(url);
            logLine("Tunnel URL: " + url);
        });
    }
}

boost::asio::awaitable<void> TunnelService::downloadCloudflared() {
    downloadCancelled_->store(false);
    onMainQueue([](TunnelService& service) {
        std::lock_guard lock(service.mutex_);
        service.isDownloading_ = true;
        service.downloadError_.reset();
        service.downloadProgress_.reset();
    });
    std::exception_ptr failure;
    try {
        // Let the main queue apply the change above before any progress or completion of the
        // transfer is queued from the task pool: an io_context may otherwise run those first.
        auto executor = co_await boost::asio::this_coro::executor;
        co_await boost::asio::post(executor, boost::asio::use_awaitable);

        const std::string machine = processorName();
        const auto asset = setup_.release.assetFor(machine);
        if (!asset) {
            throw TunnelError(TunnelError::Code::unsupportedProcessor, machine);
        }
        const std::string url = setup_.release.urlOf(*asset);
        logLine("Downloading cloudflared from " + url);

        HttpClient& http = *setup_.httpClient;
        const boost::asio::any_io_executor tasks = setup_.toolExecutor;
        const std::filesystem::path destination = setup_.localToolPath;
        // Progress reaches the main queue once per percent (or per MiB while the size is
        // unknown), not once per network read.
        auto progress = [relay = relay_, cancelled = downloadCancelled_,
                         lastStep = std::uint64_t{0},
                         first = true](std::uint64_t received, std::uint64_t total) mutable {
            if (cancelled->load()) {
                return false;
            }
            const std::uint64_t step = total > 0 ? received * 100 / total : received >> 20;
            if (!first && step == lastStep) {
                return true;
            }
            first = false;
            lastStep = step;
            relay->post([received, total](TunnelService& service) {
                std::lock_guard lock(service.mutex_);
                if (service.isDownloading_) {
                    service.downloadProgress_ = DownloadProgress{received, total};
                }
            });
            return true;
        };
        // Named rather than a temporary inside the co_await expression: g++ 12 destroys such
        // temporaries twice.
        auto install = [&http, url, sha = asset->sha256, destination, progress]() mutable {
            installCloudflared(http, url, sha, destination, progress);
        };
        co_await runBlocking(tasks, std::move(install));
        logLine("cloudflared downloaded and installed to " + destination.string());
    } catch (...) {
        failure = std::current_exception();
    }
    std::optional<std::string> reason;
    // A download the user cancelled is no error to show.
    if (failure && !downloadCancelled_->load()) {
        reason = describeError(failure);
        logLine("Failed to download cloudflared: " + *reason);
    } else if (failure) {
        logLine("cloudflared download cancelled");
    }
    onMainQueue([reason](TunnelService& service) {
        std::lock_guard lock(service.mutex_);
        service.isDownloading_ = false;
        service.downloadProgress_.reset();
        service.downloadError_ = reason;
    });
    if (failure) {
        std::rethrow_exception(failure);
    }
}

bool TunnelService::isRunning() const {
    std::lock_guard lock(mutex_);
    return isRunning_;
}

bool TunnelService::isDownloading() const {
    std::lock_guard lock(mutex_);
    return isDownloading_;
}

std::optional<std::string> TunnelService::downloadError() const {
    std::lock_guard lock(mutex_);
    return downloadError_;
}

std::optional<DownloadProgress> TunnelService::downloadProgress() const {
    std::lock_guard lock(mutex_);
    return downloadProgress_;
}

// --- Access token -----------------------------------------------------------------------------

void TunnelService::regenerateToken() {
    std::string token = generateAccessToken(random_);
    onMainQueue([token = std::move(token)](TunnelService& service) mutable {
        auto state = std::make_shared<const TokenState>(
            TokenState{std::move(token), service.clock_.now() + kAccessTokenLifetime});
        std::lock_guard lock(service.mutex_);
        service.token_ = std::move(state);
    });
    logLine("Generated new access token");
}

std::shared_ptr<const TunnelService::TokenState> TunnelService::tokenState() const {
    std::lock_guard lock(mutex_);
    return token_;
}

bool TunnelService::validateToken(std::optional<std::string_view> token) const {
    const auto state = tokenState();
    if (!token || !state) {
        return false;
    }
    return constantTimeEquals(*token, state->token) && clock_.now() < state->expiry;
}

std::optional<std::string> TunnelService::authenticatedURL() const {
    std::lock_guard lock(mutex_);
    if (!tunnelURL_ || !token_) {
        return std::nullopt;
    }
    return *tunnelURL_ + "?t=" + token_->token;
}

std::optional<std::string> TunnelService::currentToken() const {
    if (auto state = tokenState()) {
        return state->token;
    }
    return std::nullopt;
}

std::optional<Clock::TimePoint> TunnelService::tokenExpiry() const {
    if (auto state = tokenState()) {
        return state->expiry;
    }
    return std::nullopt;
}

std::optional<std::string> TunnelService::tunnelURL() const {
    std::lock_guard lock(mutex_);
    return tunnelURL_;
}

void TunnelService::setTunnelURL(std::optional<std::string> url) {
    storeTunnelURL(std::move(url));
    listeners_.notify();
}

void TunnelService::storeTunnelURL(std::optional<std::string> url) {
    std::lock_guard lock(mutex_);
    tunnelURL_ = std::move(url);
}

// --- Observation ------------------------------------------------------------------------------

TunnelService::ListenerId TunnelService::addListener(std::function<void()> onChange) {
    return listeners_.add(std::move(onChange));
}

void TunnelService::removeListener(ListenerId id) {
    listeners_.remove(id);
}

}  // namespace quindle
