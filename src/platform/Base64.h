#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quindle {

/// @brief Unpadded base64url (RFC 4648 §5): safe in a URL, a fragment, a cookie and a
/// WebSocket subprotocol token.
inline std::string base64UrlEncode(std::span<const std::uint8_t> bytes) {
    static constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (std::uint8_t byte : bytes) {
        buffer = (buffer << 8) | byte;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out.push_back(kAlphabet[(buffer >> bits) & 0x3f]);
        }
    }
    if (bits > 0) {
        out.push_back(kAlphabet[(buffer << (6 - bits)) & 0x3f]);
    }
    return out;
}

}  // namespace quindle
