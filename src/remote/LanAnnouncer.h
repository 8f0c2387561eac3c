#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/DnsSdPublisher.h"

namespace quindle {

/// @brief Announces the remote-control server on the local network by DNS-SD, so clients can
/// find this computer's address and port without typing them.
///
/// Created, published and withdrawn on the main thread. Failures are only logged: the server
/// keeps working and clients can still connect by address. The announcement is not renewed
/// when the port changes.
class LanAnnouncer {
  public:
    using PublisherFactory = std::function<std::unique_ptr<DnsSdPublisher>()>;

    static constexpr std::string_view serviceType = "_quindle._tcp.";
    static constexpr std::string_view serviceDomain = "local.";

    /// Announces under @p serviceName (see serviceNameFrom) through the publishers
    /// @p makePublisher makes. Publishes nothing yet.
    LanAnnouncer(int port, std::string serviceName, PublisherFactory makePublisher);
    ~LanAnnouncer();
    LanAnnouncer(const LanAnnouncer&) = delete;
    LanAnnouncer& operator=(const LanAnnouncer&) = delete;

    /// Starts the announcement; its outcome arrives later as log lines.
    void publish();
    /// Withdraws the announcement, if any. Safe to call twice or before publish().
    void unpublish();

    const std::string& serviceName() const { return serviceName_; }
    int port() const { return port_; }
    /// The TXT record's entries: "version" and "platform".
    static std::vector<std::pair<std::string, std::string>> txtRecord();

    /// The name to announce under: @p prettyName when present and not blank, else "Quindle".
    static std::string serviceNameFrom(const std::optional<std::string>& prettyName);

  private:
    int port_;
    std::string serviceName_;
    PublisherFactory makePublisher_;
    std::unique_ptr<DnsSdPublisher> publisher_;
};

}  // namespace quindle
