#include "app/Updater.h"

#include <boost/asio/post.hpp>
#include <unistd.h>

#include "platform/Log.h"
#include "platform/TaskPool.h"
#include "platform/Sha256.h"

namespace quindle {

std::shared_ptr<Updater> Updater::create(MainQueue& mainQueue, UpdaterSetup setup,
                                         UpdateUserDriver& driver) {
    return std::shared_ptr<Updater>(new Updater(mainQueue, std::move(setup), driver));
}

Updater::Updater(MainQueue& mainQueue, UpdaterSetup setup, UpdateUserDriver& driver)
    : mainQueue_(mainQueue), setup_(std::move(setup)), driver_(driver) {}

HttpClient& Updater::http() const {
    return setup_.http != nullptr ? *setup_.http : systemHttpClient();
}

void Updater::onMain(std::function<void(Updater&)> fn) {
    mainQueue_.post([weak = weak_from_this(), fn = std::move(fn)] {
        if (auto self = weak.lock()) {
            fn(*self);
        }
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

void Updater::checkForUpdates() {
    if (!canCheckForUpdates()) {
        return;
    }
    driver_.showUserInitiatedUpdateCheck();
    beginCheck(true);
}

void Updater::checkForUpdatesInBackground() {
    if (!canCheckForUpdates() || !automaticChecks_ || setup_.feedURL.empty()) {
        return;
    }
    beginCheck(false);
}

void Updater::beginCheck(bool userInitiated) {
    busy_ = true;
    if (setup_.feedURL.empty()) {
        feedArrived(userInitiated, std::nullopt, kPackageManagerUpdates);
        return;
    }
    HttpRequest request;
    request.url = setup_.feedURL;
    request.followRedirects = true;
    request.timeout = std::chrono::seconds(60);
    boost::asio::post(taskPool(), [self = shared_from_this(), request, userInitiated] {
        std::optional<UpdateItem> item;
        std::string error;
        try {
            const HttpResponse response = self->http().perform(request);
            if (response.status != 200) {
                throw UpdateError("The update feed could not be read (HTTP " +
                                  std::to_string(response.status) + ")");
            }
            item = parseUpdateFeed(response.body);
        } catch (const std::exception& e) {
            error = e.what();
        }
        self->onMain([userInitiated, item, error](Updater& updater) {
            updater.feedArrived(userInitiated, item, error);
        });
    });
}

void Updater::feedArrived(bool userInitiated, std::optional<UpdateItem> item, std::string error) {
    auto finish = [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->busy_ = false;
        }
    };
    if (!item) {
        if (!userInitiated) {
            logLine("Updater: background check failed - " + error);
            busy_ = false;
            return;
        }
        driver_.showUpdaterError(error, finish);
        return;
    }
    if (compareVersions(item->version, setup_.currentVersion) <= 0) {
        if (!userInitiated) {
            busy_ = false;
            return;
        }
        driver_.showUpdateNotFound("No update newer than " + setup_.currentVersion +
                                       " (the feed offers " + item->version + ")",
                                   finish);
        return;
    }
    driver_.showUpdateFound(*item, [weak = weak_from_this(), item = *item](UpdateChoice choice) {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        if (choice == UpdateChoice::install) {
            self->download(item);
        } else {
            self->busy_ = false;
        }
    });
}

void Updater::download(UpdateItem item) {
    driver_.showDownloadInitiated();
    std::error_code ec;
    std::filesystem::create_directories(setup_.downloadDirectory, ec);
    const auto file = setup_.downloadDirectory / ("quindle-" + item.version);
    boost::asio::post(taskPool(), [self = shared_from_this(), item, file] {
        std::string error;
        try {
            HttpRequest request;
            request.url = item.url;
            request.followRedirects = true;
            request.timeout = std::chrono::minutes(10);
            bool announcedLength = false;
            std::uint64_t reported = 0;
            auto progress = [&](std::uint64_t received, std::uint64_t total) {
                if (!announcedLength && total > 0) {
                    announcedLength = true;
                    self->onMain([total](Updater& u) {
                        u.driver_.showDownloadDidReceiveExpectedContentLength(total);
                    });
                }
                // Reported in steps of at least 64 KiB, not once per network read.
                if (received - reported >= 65536 || (total > 0 && received == total)) {
                    const std::uint64_t delta = received - reported;
                    reported = received;
                    self->onMain([delta](Updater& u) { u.driver_.showDownloadDidReceiveData(delta); });
                }
                return true;
            };
            const HttpResponse response = self->http().download(request, file, progress);
            if (response.status != 200) {
                throw UpdateError("The update could not be downloaded (HTTP " +
                                  std::to_string(response.status) + ")");
            }
            if (sha256HexOfFile(file) != item.sha256) {
                throw UpdateError("The downloaded update does not match its SHA-256 checksum");
            }
        } catch (const std::exception& e) {
            error = e.what();
            std::error_code removeError;
            std::filesystem::remove(file, removeError);
        }
        self->onMain([file, error](Updater& u) { u.downloaded(file, error); });
    });
}

void Updater::downloaded(const std::filesystem::path& file, std::string error) {
    if (!error.empty()) {
        fail(error);
        return;
    }
    // The download is the executable itself: preparing it is all the extraction there is.
    driver_.showDownloadDidStartExtractingUpdate();
    driver_.showExtractionReceivedProgress(1.0);
    driver_.showReadyToInstallAndRelaunch([weak = weak_from_this(), file](UpdateChoice choice) {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        if (choice == UpdateChoice::install) {
            self->install(file);
        } else {
            self->driver_.dismissUpdateInstallation();
            self->busy_ = false;
        }
    });
}

void Updater::install(const std::filesystem::path& file) {
    const auto& target = setup_.executable;
    const auto folder = target.parent_path();
    if (::access(target.c_str(), W_OK) != 0 || ::access(folder.c_str(), W_OK) != 0) {
        fail("Quindle cannot replace " + target.string() +
             ". Install the update with your system's package manager.");
        return;
    }
    driver_.showInstallingUpdate();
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
        std::filesystem::remove(staged, ec);
        fail("The update could not be installed: " + ec.message());
        return;
    }
    std::filesystem::remove(file, ec);
    const bool relaunch = static_cast<bool>(setup_.relaunch);
    driver_.showUpdateInstalledAndRelaunched(relaunch, [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        self->busy_ = false;
        if (self->setup_.relaunch) {
            self->setup_.relaunch();
        }
    });
}

void Updater::fail(const std::string& error) {
    driver_.showUpdaterError(error, [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->busy_ = false;
        }
    });
}

}  // namespace quindle
