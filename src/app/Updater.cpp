#include "app/Updater.h"

#include <unistd.h>

#include "platform/AsyncBridges.h"
#include "platform/Log.h"
#include "platform/Sha256.h"

namespace quindle {

namespace {

/// Leaves the updater free for the next check however a check ends.
class BusyScope {
  public:
    explicit BusyScope(std::atomic<bool>& busy) : busy_(busy) {}
    ~BusyScope() { busy_ = false; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

  private:
    std::atomic<bool>& busy_;
};

}  // namespace

std::shared_ptr<Updater> Updater::create(MainQueue& mainQueue, HttpClient& http,
                                         boost::asio::any_io_executor tasks, UpdaterSetup setup,
                                         UpdateUserDriver& driver) {
    return std::shared_ptr<Updater>(
        new Updater(mainQueue, http, std::move(tasks), std::move(setup), driver));
}

Updater::Updater(MainQueue& mainQueue, HttpClient& http, boost::asio::any_io_executor tasks,
                 UpdaterSetup setup, UpdateUserDriver& driver)
    : mainQueue_(mainQueue),
      http_(http),
      tasks_(std::move(tasks)),
      setup_(std::move(setup)),
      driver_(driver) {}

template <typename Answer, typename Show>
boost::asio::awaitable<Answer> Updater::ask(Show show) {
    auto answer = std::make_shared<SharedResult<Answer>>();
    // Named rather than a temporary inside the co_await expression (g++ 12 destroys such
    // temporaries twice).
    auto onMain = [show = std::move(show), answer] { show(answer); };
    co_await onMainQueue(mainQueue_, std::move(onMain));
    co_return co_await answer->wait();
}

boost::asio::awaitable<void> Updater::showError(const std::string& error) {
    co_await ask<bool>([this, &error](const auto& answer) {
        driver_.showUpdaterError(error, [answer] { answer->set(true); });
    });
}

void Updater::start() {
    if (!setup_.feedURL.empty() && !isAcceptableUpdateURL(setup_.feedURL)) {
        throw UpdateError("The update feed address must use https: " + setup_.feedURL);
    }
    driver_.showUpdatePermissionRequest([weak = weak_from_this()](bool automatic, bool) {
        if (auto self = weak.lock()) {
            self->automaticChecks_ = automatic;
        }
    });
    started_ = true;
}

std::optional<std::string> Updater::feedURL() const {
    if (setup_.feedURL.empty()) {
        return std::nullopt;
    }
    return setup_.feedURL;
}

boost::asio::awaitable<void> Updater::checkForUpdates() {
    if (!canCheckForUpdates()) {
        return []() -> boost::asio::awaitable<void> { co_return; }();
    }
    busy_ = true;
    driver_.showUserInitiatedUpdateCheck();
    return check(shared_from_this(), true);
}

boost::asio::awaitable<void> Updater::checkForUpdatesInBackground() {
    if (!canCheckForUpdates() || !automaticChecks_ || setup_.feedURL.empty()) {
        return []() -> boost::asio::awaitable<void> { co_return; }();
    }
    busy_ = true;
    return check(shared_from_this(), false);
}

boost::asio::awaitable<void> Updater::check(std::shared_ptr<Updater> self, bool userInitiated) {
    const BusyScope busy(self->busy_);
    std::optional<UpdateItem> item;
    std::string error = kPackageManagerUpdates;
    if (!self->setup_.feedURL.empty()) {
        try {
            item = co_await runBlocking(self->tasks_, [&self] {
                HttpRequest request;
                request.url = self->setup_.feedURL;
                request.followRedirects = true;
                request.timeout = std::chrono::seconds(60);
                const HttpResponse response = self->http().perform(request);
                if (response.status != 200) {
                    throw UpdateError("The update feed could not be read (HTTP " +
                                      std::to_string(response.status) + ")");
                }
                return parseUpdateFeed(response.body);
            });
        } catch (const std::exception& e) {
            error = e.what();
        }
    }
    if (!item) {
        if (userInitiated) {
            co_await self->showError(error);
        } else {
            logLine("Updater: background check failed - " + error);
        }
        co_return;
    }
    if (compareVersions(item->version, self->setup_.currentVersion) <= 0) {
        if (userInitiated) {
            const std::string text = "No update newer than " + self->setup_.currentVersion +
                                     " (the feed offers " + item->version + ")";
            co_await self->ask<bool>([&self, &text](const auto& answer) {
                self->driver_.showUpdateNotFound(text, [answer] { answer->set(true); });
            });
        }
        co_return;
    }
    co_await self->offer(*item);
}

boost::asio::awaitable<void> Updater::offer(const UpdateItem& item) {
    const UpdateChoice choice = co_await ask<UpdateChoice>([this, &item](const auto& answer) {
        driver_.showUpdateFound(item, [answer](UpdateChoice c) { answer->set(c); });
    });
    if (choice != UpdateChoice::install) {
        co_return;
    }
    co_await onMainQueue(mainQueue_, [this] { driver_.showDownloadInitiated(); });
    std::filesystem::path file;
    std::string error;
    try {
        file = co_await runBlocking(tasks_, [this, &item] { return download(item); });
    } catch (const std::exception& e) {
        error = e.what();
    }
    if (!error.empty()) {
        co_await showError(error);
        co_return;
    }
    // The download is the executable itself: preparing it is all the extraction there is.
    const UpdateChoice installChoice = co_await ask<UpdateChoice>([this](const auto& answer) {
        driver_.showDownloadDidStartExtractingUpdate();
        driver_.showExtractionReceivedProgress(1.0);
        driver_.showReadyToInstallAndRelaunch([answer](UpdateChoice c) { answer->set(c); });
    });
    if (installChoice != UpdateChoice::install) {
        co_await onMainQueue(mainQueue_, [this] { driver_.dismissUpdateInstallation(); });
        co_return;
    }
    co_await install(file);
}

std::filesystem::path Updater::download(const UpdateItem& item) {
    std::error_code ec;
    std::filesystem::create_directories(setup_.downloadDirectory, ec);
    const auto file = setup_.downloadDirectory / ("quindle-" + item.version);
    try {
        HttpRequest request;
        request.url = item.url;
        request.followRedirects = true;
        request.timeout = std::chrono::minutes(10);
        bool announcedLength = false;
        std::uint64_t reported = 0;
        // Progress is shown as it comes; the updater outlives the download, so the posted
        // calls only need it to be alive, which the running check guarantees.
        auto progress = [&](std::uint64_t received, std::uint64_t total) {
            if (!announcedLength && total > 0) {
                announcedLength = true;
                mainQueue_.post([self = shared_from_this(), total] {
                    self->driver_.showDownloadDidReceiveExpectedContentLength(total);
                });
            }
            // Reported in steps of at least 64 KiB, not once per network read.
            if (received - reported >= 65536 || (total > 0 && received == total)) {
                const std::uint64_t delta = received - reported;
                reported = received;
                mainQueue_.post([self = shared_from_this(), delta] {
                    self->driver_.showDownloadDidReceiveData(delta);
                });
            }
            return true;
        };
        const HttpResponse response = http().download(request, file, progress);
        if (response.status != 200) {
            throw UpdateError("The update could not be downloaded (HTTP " +
                              std::to_string(response.status) + ")");
        }
        if (sha256HexOfFile(file) != item.sha256) {
            throw UpdateError("The downloaded update does not match its SHA-256 checksum");
        }
    } catch (...) {
        std::filesystem::remove(file, ec);
        throw;
    }
    return file;
}

boost::asio::awaitable<void> Updater::install(const std::filesystem::path& file) {
    const auto& target = setup_.executable;
    if (::access(target.c_str(), W_OK) != 0 || ::access(target.parent_path().c_str(), W_OK) != 0) {
        const std::string refusal = "Quindle cannot replace " + target.string() +
                                    ". Install the update with your system's package manager.";
        co_await showError(refusal);
        co_return;
    }
    co_await onMainQueue(mainQueue_, [this] { driver_.showInstallingUpdate(); });
    std::string error;
    try {
        co_await runBlocking(tasks_, [this, &file] { replaceExecutable(file); });
    } catch (const std::exception& e) {
        error = e.what();
    }
    if (!error.empty()) {
        co_await showError(error);
        co_return;
    }
    const bool relaunch = static_cast<bool>(setup_.relaunch);
    co_await ask<bool>([this, relaunch](const auto& answer) {
        driver_.showUpdateInstalledAndRelaunched(relaunch, [answer] { answer->set(true); });
    });
    if (relaunch) {
        co_await onMainQueue(mainQueue_, [this] { setup_.relaunch(); });
    }
}

void Updater::replaceExecutable(const std::filesystem::path& file) const {
    const auto& target = setup_.executable;
    const auto folder = target.parent_path();
    // Copied next to the target first, so that the final rename is atomic and a failure
    // leaves the running executable untouched.
    std::string stagedName = ".";  // appended: g++ 12 -O3 misreads `"." + name` (-Wrestrict)
    stagedName += target.filename().string();
    stagedName += ".update";
    const auto staged = folder / stagedName;
    std::error_code ec;
    std::filesystem::copy_file(file, staged, std::filesystem::copy_options::overwrite_existing, ec);
    if (!ec) {
        using std::filesystem::perms;
        std::filesystem::permissions(staged,
                                     perms::owner_all | perms::group_read | perms::group_exec |
                                         perms::others_read | perms::others_exec,
                                     ec);
    }
    if (!ec) {
        std::filesystem::rename(staged, target, ec);
    }
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(staged, ignored);
        throw UpdateError("The update could not be installed: " + ec.message());
    }
    std::filesystem::remove(file, ec);
}

}  // namespace quindle
