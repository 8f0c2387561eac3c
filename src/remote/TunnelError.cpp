#include "remote/TunnelError.h"

namespace quindle {
namespace {

std::string describe(TunnelError::Code code, const std::string& detail) {
    switch (code) {
        case TunnelError::Code::downloadFailed:
            return "Failed to download cloudflared";
        case TunnelError::Code::checksumMismatch:
            return "Downloaded cloudflared does not match its published checksum";
        case TunnelError::Code::unsupportedProcessor:
            return "No cloudflared download for this processor (" + detail + ")";
    }
    return "Failed to download cloudflared";
}

}  // namespace

TunnelError::TunnelError(Code code, const std::string& detail)
    : std::runtime_error(describe(code, detail)), code_(code) {}

}  // namespace quindle
