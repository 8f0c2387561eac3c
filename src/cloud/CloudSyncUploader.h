#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <memory>

#include "cloud/CloudSyncService.h"
#include "model/CloudUploader.h"

namespace quindle {

/// @brief Lets the configuration store upload through the cloud service after profile saves
/// (ConfigManager::setCloudUploader). The store decides when; this only starts the upload.
class CloudSyncUploader final : public CloudUploader {
  public:
    /// @param executor where uploads run (the task pool in the application).
    CloudSyncUploader(std::shared_ptr<CloudSyncService> service,
                      boost::asio::any_io_executor executor);

    bool isAuthenticated() const override;
    /// Starts an upload and returns at once; its failure is dropped (the next save or the
    /// settings tab tries again).
    void syncToCloud() override;

  private:
    std::shared_ptr<CloudSyncService> service_;
    boost::asio::any_io_executor executor_;
};

}  // namespace quindle
