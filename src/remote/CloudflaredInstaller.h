#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/HttpClient.h"

namespace quindle {

/// @brief Downloads @p url and installs it at @p destination as an executable (0755), but
/// only when its SHA-256 is @p expectedSha256.
///
/// Blocks: run it on the task pool. The bytes go to a private temporary file beside
/// @p destination, which is made executable and renamed over it only after the checksum
/// matched, so @p destination is either the old file or the complete new one, and no
/// executable is left behind on any failure. @p progress receives bytes received and the
/// expected total (0 while unknown) on the downloading thread; returning false cancels the
/// transfer (HttpTransportError of kind cancelled).
///
/// Throws TunnelError (the host did not answer 200; checksum mismatch), HttpTransportError,
/// and std::filesystem::filesystem_error or std::system_error for local file failures.
void installCloudflared(HttpClient& http, const std::string& url, std::string_view expectedSha256,
                        const std::filesystem::path& destination,
                        const std::function<bool(std::uint64_t, std::uint64_t)>& progress);

}  // namespace quindle
