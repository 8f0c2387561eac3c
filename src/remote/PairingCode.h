#pragma once

#include <string>
#include <string_view>

#include "remote/TunnelService.h"

namespace quindle {

/// Shown, copied and encoded while the tunnel has no authenticated address yet.
inline constexpr std::string_view kConnectingText = "Connecting...";

/// @brief The pairing address: the tunnel's authenticated address (public address, "?t=" and
/// the token), or "Connecting..." while there is none. The QR code, the text line and the
/// copy action all use this one string.
std::string connectionString(const TunnelService& tunnel);

}  // namespace quindle
