#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quindle {

/// @brief One IPv4 address of an interface that is up, with what is known of the interface.
struct InterfaceAddress {
    std::string interfaceName;
    std::string address;
    /// The interface the default route leaves through.
    bool carriesDefaultRoute = false;
    /// Made by software (a bridge, a container's or a VM's link, a tunnel) rather than a
    /// network card: the kernel lists it under /sys/devices/virtual/net.
    bool isVirtual = false;
    /// A point-to-point link (a VPN tunnel, PPP).
    bool isPointToPoint = false;

    bool operator==(const InterfaceAddress&) const = default;
};

/// @brief The addresses phones are offered, split by whether a phone on the same network is
/// likely to reach them.
struct PhoneAddresses {
    /// The network card's addresses, the one the default route leaves through first, then
    /// private (local-network) ones; these go into QR codes and links.
    std::vector<std::string> reachable;
    /// Bridges, containers, virtual machines and tunnels: listed with their interface name for
    /// whoever needs one, never put in a QR code.
    std::vector<InterfaceAddress> other;
};

/// @brief Sorts @p found into what phones are offered first and what is only listed.
///
/// A software interface still counts as reachable when it carries the default route and is
/// neither a tunnel nor a known bridge or container link: that is how a computer running in a
/// container or a VM sees its one network card.
PhoneAddresses choosePhoneAddresses(std::vector<InterfaceAddress> found);

/// @brief The names of the interfaces that carry a default route, read from the text of
/// /proc/net/route.
std::vector<std::string> defaultRouteInterfaces(std::string_view procNetRoute);

/// @brief Every IPv4 address of this machine's interfaces that are up, loopback excluded.
std::vector<InterfaceAddress> interfaceAddresses();

/// @brief The addresses to offer phones on this machine: choosePhoneAddresses over
/// interfaceAddresses().
PhoneAddresses phoneAddresses();

/// @brief The reachable addresses of phoneAddresses(), the first one best.
std::vector<std::string> localIPv4Addresses();

}  // namespace quindle
