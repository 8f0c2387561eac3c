#pragma once

#include <cstdint>

namespace quindle {

/// @brief One descriptor held back (an open /dev/null) for the moment the process runs out.
///
/// A listening socket with a connection waiting stays readable; when accept fails for want of
/// a descriptor, the server would wake up again at once and spin. Releasing the reserve makes
/// room to accept that connection and close it, which empties the queue and tells the peer at
/// once; the reserve is then taken back. Not thread-safe: used by the accepting thread only.
class DescriptorReserve {
  public:
    DescriptorReserve() = default;
    ~DescriptorReserve();
    DescriptorReserve(const DescriptorReserve&) = delete;
    DescriptorReserve& operator=(const DescriptorReserve&) = delete;

    /// Closes the held descriptor, making room for one; false when none was held.
    [[nodiscard]] bool release();
    /// Takes a descriptor back if none is held; false when there was none to take.
    bool restore();
    bool held() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

/// Raises this process's soft limit on open descriptors to its hard limit, the first time it
/// is called, and returns the soft limit in force (0 when it cannot be read).
std::uint64_t raiseDescriptorLimit();

}  // namespace quindle
