#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quindle {

/// The tunnel tool's release that Quindle downloads when none is installed. Bumping it means
/// changing the version and both checksums together, from the release's published notes.
inline constexpr std::string_view kCloudflaredPinnedVersion = "2026.9.3";
inline constexpr std::string_view kCloudflaredLinuxAmd64Sha256 =
    "77e26d8d900e0b8469f416239d14b5f296525fdf79fee6f511ef55609e3fbac2";
inline constexpr std::string_view kCloudflaredLinuxArm64Sha256 =
    "aaeb2d7d0da3614634c7e03ab13487a1522c2e79165ed2929cfe23d5e95b326d";
inline constexpr std::string_view kCloudflaredReleaseHost = "https://github.com";

/// @brief One downloadable file of the release and the SHA-256 it must have.
struct CloudflaredAsset {
    std::string name;
    std::string sha256;  ///< lower-case hexadecimal
};

/// @brief Where the tool's release files live and what they must hash to.
struct CloudflaredRelease {
    std::string baseURL = std::string(kCloudflaredReleaseHost);
    std::string version = std::string(kCloudflaredPinnedVersion);
    CloudflaredAsset amd64{"cloudflared-linux-amd64", std::string(kCloudflaredLinuxAmd64Sha256)};
    CloudflaredAsset arm64{"cloudflared-linux-arm64", std::string(kCloudflaredLinuxArm64Sha256)};
    /// Roughly how much a download brings, for asking before it starts (the assets of the
    /// pinned release are a little under 40 MB each).
    std::uint64_t approximateBytes = 40'000'000;

    /// The asset for a processor as `uname -m` names it; absent when none is pinned for it.
    std::optional<CloudflaredAsset> assetFor(std::string_view machine) const;
    /// The asset's download address under @ref baseURL.
    std::string urlOf(const CloudflaredAsset& asset) const;
};

/// @brief This computer's processor as `uname -m` names it ("x86_64", "aarch64", ...).
std::string processorName();

/// @brief Where an installed tool is looked for, in order: every absolute directory of
/// @p searchPath (a PATH value), then the usual install locations that a desktop session's
/// PATH may lack. The private copy is not among them; it comes last, after these.
std::vector<std::filesystem::path> cloudflaredInstallLocations(std::string_view searchPath,
                                                               const std::filesystem::path& home);

}  // namespace quindle
