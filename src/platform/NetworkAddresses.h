#pragma once

#include <string>
#include <vector>

namespace quindle {

/// @brief The IPv4 addresses of this machine's interfaces that are up, loopback excluded,
/// private (local-network) addresses first.
std::vector<std::string> localIPv4Addresses();

}  // namespace quindle
