#pragma once

#include <filesystem>
#include <memory>

#include "app/SystemServices.h"
#include "model/ConfigManager.h"
#include "platform/HttpClient.h"
#include "platform/MainQueue.h"
#include "platform/ProcessLauncher.h"
#include "platform/SecureRandom.h"
#include "platform/TaskPool.h"

namespace quindle {

/// @brief This desktop's implementation of every platform interface, built here and nowhere
/// else, and the configuration store on top of them: the composition root of both shells.
///
/// Made on the main thread before the core and destroyed after it. Nothing touches the display
/// or the session bus until a part is used (the input layer opens when the core starts it).
class LinuxSystem {
  public:
    LinuxSystem(MainQueue& mainQueue, std::filesystem::path configDirectory);
    ~LinuxSystem();
    LinuxSystem(const LinuxSystem&) = delete;
    LinuxSystem& operator=(const LinuxSystem&) = delete;

    SystemServices& services() { return *services_; }
    /// The store of this configuration, writing through services().files.
    ConfigManager& config() { return *config_; }

  private:
    struct Parts;
    // Made first and destroyed last: the store and the parts post to the pool until they go.
    std::unique_ptr<TaskPool> pool_;
    std::unique_ptr<HttpClient> http_;
    std::unique_ptr<ProcessLauncher> processes_;
    std::unique_ptr<SecureRandom> random_;
    std::unique_ptr<Parts> parts_;
    std::unique_ptr<ConfigManager> config_;
    std::unique_ptr<SystemServices> services_;
};

}  // namespace quindle
