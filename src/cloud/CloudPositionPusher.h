#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <memory>
#include <string>

#include "cloud/CloudSyncService.h"
#include "model/CloudPositionSync.h"

namespace quindle {

/// @brief Pushes button positions to the cloud after a client rearranged a grid
/// ("updatePositions"). Returns at once; the update runs as its own task on the executor.
/// The caller checks that a user is signed in (CloudSyncService::isAuthenticated) first.
class CloudPositionPusher final : public CloudPositionSync {
  public:
    /// @param executor where the updates run (the task pool in the application).
    CloudPositionPusher(std::shared_ptr<CloudSyncService> service,
                        boost::asio::any_io_executor executor);

    /// @p done is called once, from the executor, when the update ends: without a value, or
    /// with the failure's description ("Not signed in" when the user signed out meanwhile).
    void syncPositionsToCloud(const std::string& profileId, const std::vector<DeckButton>& buttons,
                              Completion done) override;

  private:
    std::shared_ptr<CloudSyncService> service_;
    boost::asio::any_io_executor executor_;
};

}  // namespace quindle
