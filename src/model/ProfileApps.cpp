#include "model/ProfileApps.h"

#include <algorithm>

namespace quindle {
namespace {

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

bool sameAppId(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return lower(x) == lower(y); });
}

const Profile* profileClaiming(const std::vector<Profile>& profiles, std::string_view appId) {
    if (appId.empty()) {
        return nullptr;
    }
    for (const auto& profile : profiles) {
        if (!profile.apps) {
            continue;
        }
        for (const auto& app : *profile.apps) {
            if (sameAppId(app, appId)) {
                return &profile;
            }
        }
    }
    return nullptr;
}

std::optional<std::vector<std::string>> cleanAppIds(const std::vector<std::string>& appIds) {
    std::vector<std::string> kept;
    for (const auto& raw : appIds) {
        const std::string_view id = trimmed(raw);
        if (id.size() > kMaxAppIdLength || std::any_of(id.begin(), id.end(), [](char c) {
                return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
            })) {
            return std::nullopt;
        }
        if (id.empty() || std::any_of(kept.begin(), kept.end(),
                                      [&](const std::string& k) { return sameAppId(k, id); })) {
            continue;
        }
        if (kept.size() == kMaxProfileApps) {
            break;
        }
        kept.emplace_back(id);
    }
    return kept;
}

}  // namespace quindle
