#include "remote/AccessToken.h"

#include <array>
#include <cstdint>

namespace quindle {

std::string generateAccessToken(SecureRandom& random) {
    // 248 is the largest multiple of 62 that fits a byte; bytes at or above it are redrawn so
    // that every character is equally likely.
    constexpr unsigned kLimit = 256 - 256 % kAccessTokenAlphabet.size();
    std::string token;
    token.reserve(kAccessTokenLength);
    std::array<std::uint8_t, 48> batch{};
    while (token.size() < kAccessTokenLength) {
        random.fill(batch);
        for (std::uint8_t byte : batch) {
            if (byte >= kLimit) {
                continue;
            }
            token.push_back(kAccessTokenAlphabet[byte % kAccessTokenAlphabet.size()]);
            if (token.size() == kAccessTokenLength) {
                break;
            }
        }
    }
    return token;
}

bool constantTimeEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    volatile unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        difference = static_cast<unsigned char>(
            difference | (static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i])));
    }
    return difference == 0;
}

}  // namespace quindle
