#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quindle {

/// @brief One DNS-SD service as announced on the local network.
struct DnsSdService {
    std::string name;
    std::string type;    ///< e.g. "_quindle._tcp."
    std::string domain;  ///< e.g. "local."
    std::uint16_t port = 0;
    std::vector<std::pair<std::string, std::string>> txt;  ///< TXT entries, key and value, in order
};

/// @brief What a publisher reports about its announcement. Each may be empty.
struct DnsSdEvents {
    /// The announcement is established; the name may differ from the one asked for when the
    /// publisher had to resolve a name conflict.
    std::function<void(const DnsSdService& announced)> published;
    /// The announcement could not be made or was lost; the code is the platform's, when known.
    std::function<void(std::optional<int> errorCode)> failed;
    /// stop() has withdrawn an announcement that publish() had started.
    std::function<void()> stopped;
};

/// @brief Announces one service by DNS Service Discovery over multicast DNS.
///
/// publish() and stop() are called from one thread (the main thread); the events arrive on a
/// thread of the publisher's own and must not call back into it. No event is delivered after
/// stop() or the destructor has returned.
class DnsSdPublisher {
  public:
    virtual ~DnsSdPublisher() = default;
    /// Starts announcing @p service, withdrawing an earlier announcement first.
    virtual void publish(const DnsSdService& service, DnsSdEvents events) = 0;
    /// Withdraws the announcement; does nothing when none was started.
    virtual void stop() = 0;
};

/// The Avahi client on a threaded poll; degrades to a failed event when no daemon runs.
std::unique_ptr<DnsSdPublisher> makeAvahiPublisher();

}  // namespace quindle
