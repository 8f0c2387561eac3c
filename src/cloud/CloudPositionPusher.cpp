#include "cloud/CloudPositionPusher.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

namespace quindle {
namespace {

boost::asio::awaitable<void> pushPositions(std::shared_ptr<CloudSyncService> service,
                                           std::string profileId, std::vector<DeckButton> buttons,
                                           CloudPositionSync::Completion done) {
    std::optional<std::string> failure;
    try {
        co_await service->syncPositionsToCloud(std::move(profileId), std::move(buttons));
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (done) {
        done(std::move(failure));
    }
}

}  // namespace

CloudPositionPusher::CloudPositionPusher(std::shared_ptr<CloudSyncService> service,
                                         boost::asio::any_io_executor executor)
    : service_(std::move(service)), executor_(std::move(executor)) {}

void CloudPositionPusher::syncPositionsToCloud(const std::string& profileId,
                                               const std::vector<DeckButton>& buttons,
                                               Completion done) {
    boost::asio::co_spawn(executor_, pushPositions(service_, profileId, buttons, std::move(done)),
                          boost::asio::detached);
}

}  // namespace quindle
