#pragma once

#include <stdexcept>
#include <string>

namespace quindle {

/// @brief A download of the tunnel tool that failed for a reason of Quindle's own; transport
/// and file-system failures are passed on as they come.
class TunnelError : public std::runtime_error {
  public:
    enum class Code {
        downloadFailed,        ///< the release host did not answer 200
        checksumMismatch,      ///< the file is not the pinned release asset
        unsupportedProcessor,  ///< no release asset is pinned for this processor
    };

    TunnelError(Code code, const std::string& detail = {});

    Code code() const { return code_; }
    /// The text users see, e.g. "Failed to download cloudflared".
    std::string description() const { return what(); }

  private:
    Code code_;
};

}  // namespace quindle
