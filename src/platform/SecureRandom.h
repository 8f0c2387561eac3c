#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace quindle {

/// @brief Source of cryptographically secure random bytes.
class SecureRandom {
  public:
    virtual ~SecureRandom() = default;
    /// Fills @p out completely; throws std::system_error when the system source fails.
    virtual void fill(std::span<std::uint8_t> out) = 0;
};

/// The operating system's generator (getrandom on Linux).
std::unique_ptr<SecureRandom> makeSystemSecureRandom();

}  // namespace quindle
