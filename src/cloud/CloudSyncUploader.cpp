#include "cloud/CloudSyncUploader.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

namespace quindle {
namespace {

boost::asio::awaitable<void> uploadDroppingFailure(std::shared_ptr<CloudSyncService> service) {
    try {
        co_await service->syncToCloud();
    } catch (const std::exception&) {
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
