#pragma once

#include <memory>

#include "app/SystemServices.h"
#include "model/ConfigManager.h"
#include "platform/MainQueue.h"
#include "platform/MediaWatch.h"
#include "platform/Timers.h"
#include "platform/VolumeWatch.h"
#include "state/StateHub.h"
#include "state/StateSource.h"

namespace quindle {

/// @brief The live states of this program: the built-in source kinds (command, system, volume,
/// media) on this computer's shell, processes, /proc, sound server and session bus, and the
/// hub the server hands viewers to.
///
/// Made and destroyed on the main thread (state commands end with it); must outlive the
/// server that uses hub().
class LiveStateWiring {
  public:
    /// The command sources run on @p parts' processes and tasks; the volume and media
    /// watches come from its factories.
    LiveStateWiring(MainQueue& mainQueue, ConfigManager& config, const SystemServices& parts);
    ~LiveStateWiring();
    LiveStateWiring(const LiveStateWiring&) = delete;
    LiveStateWiring& operator=(const LiveStateWiring&) = delete;

    StateHub& hub() { return *hub_; }
    /// Where integrations add their kinds, before the server starts.
    StateSourceRegistry& registry() { return registry_; }

  private:
    AsioTimers timers_;
    StateSourceRegistry registry_;
    // Shared by every volume and media button; they outlive the hub's sources.
    std::unique_ptr<VolumeWatch> volume_;
    std::unique_ptr<MediaWatch> media_;
    std::unique_ptr<StateHub> hub_;
};

}  // namespace quindle
