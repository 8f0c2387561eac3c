#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "remote/QRCode.h"
#include "remote/TunnelService.h"

namespace quindle {

/// Shown, copied and encoded while the tunnel has no authenticated address yet.
inline constexpr std::string_view kConnectingText = "Connecting...";

/// @brief The pairing address: the tunnel's authenticated address (public address, "?t=" and
/// the token), or "Connecting..." while there is none. The QR code, the text line and the
/// copy action all use this one string.
std::string connectionString(const TunnelService& tunnel);

/// @brief The pairing QR code as the settings panel draws it.
struct PairingImage {
    QRCode code;
    GrayImage image;  ///< 10 by 10 pixels per module, quiet zone included
    std::string png;  ///< the same image as a PNG file
};

/// @brief The connection string's QR code at level H; absent while the tunnel has no
/// address, or when a step fails.
std::optional<PairingImage> generateQRCode(const TunnelService& tunnel);

}  // namespace quindle
