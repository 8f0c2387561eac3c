#include "cloud/CloudSyncUploader.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

namespace quindle {
namespace {

/// A failed upload is already in the service's state (and its log); the next change retries.
boost::asio::awaitable<void> uploadDroppingFailure(std::shared_ptr<CloudSyncService> service) {
    try {
        co_await service->syncToCloud();
    } catch (const std::exception&) {  // reported through CloudSyncState::error
    }
}

}  // namespace

CloudSyncUploader::CloudSyncUploader(std::shared_ptr<CloudSyncService> service,
                                     boost::asio::any_io_executor executor)
    : service_(std::move(service)), executor_(std::move(executor)) {}

bool CloudSyncUploader::isAuthenticated() const {
    return service_->isAuthenticated();
}

void CloudSyncUploader::syncToCloud() {
    boost::asio::co_spawn(executor_, uploadDroppingFailure(service_), boost::asio::detached);
}

}  // namespace quindle
