#include "remote/CloudflaredRelease.h"

#include <sys/utsname.h>

#include <algorithm>

namespace quindle {

std::optional<CloudflaredAsset> CloudflaredRelease::assetFor(std::string_view machine) const {
    if (machine == "x86_64" || machine == "amd64") {
        return amd64;
    }
    if (machine == "aarch64" || machine == "arm64") {
        return arm64;
    }
    return std::nullopt;
}

std::string CloudflaredRelease::urlOf(const CloudflaredAsset& asset) const {
    std::string base = baseURL;
    while (!base.empty() && base.back() == '/') {
        base.pop_back();
    }
    return base + "/cloudflare/cloudflared/releases/download/" + version + "/" + asset.name;
}

std::string processorName() {
    utsname name{};
    if (::uname(&name) != 0) {
        return "unknown";
    }
    return name.machine;
}

std::vector<std::filesystem::path> cloudflaredInstallLocations(std::string_view searchPath,
                                                               const std::filesystem::path& home) {
    std::vector<std::filesystem::path> directories;
    while (true) {
        const auto colon = searchPath.find(':');
        const std::string_view entry = searchPath.substr(0, colon);
        // Empty and relative entries name the current directory: never start a tool from there.
        if (!entry.empty() && entry.front() == '/') {
            directories.emplace_back(entry);
        }
        if (colon == std::string_view::npos) {
            break;
        }
        searchPath.remove_prefix(colon + 1);
    }
    const std::filesystem::path usual[] = {"/usr/local/bin", "/usr/bin", "/snap/bin",
                                           "/home/linuxbrew/.linuxbrew/bin", home / ".local/bin"};
    directories.insert(directories.end(), std::begin(usual), std::end(usual));

    std::vector<std::filesystem::path> locations;
    for (const auto& directory : directories) {
        auto candidate = (directory / "cloudflared").lexically_normal();
        if (std::find(locations.begin(), locations.end(), candidate) == locations.end()) {
            locations.push_back(std::move(candidate));
        }
    }
    return locations;
}

}  // namespace quindle
