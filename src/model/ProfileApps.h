#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/Profile.h"

namespace quindle {

/// Most app ids one profile keeps, and the longest one kept.
inline constexpr std::size_t kMaxProfileApps = 50;
inline constexpr std::size_t kMaxAppIdLength = 200;

/// @brief The first profile of @p profiles whose "apps" list @p appId (compared without
/// regard to ASCII case); null for an empty id or when none does.
const Profile* profileClaiming(const std::vector<Profile>& profiles, std::string_view appId);

/// True when @p a and @p b are the same app id but for ASCII case.
bool sameAppId(std::string_view a, std::string_view b);

/// @brief @p appIds as a profile keeps them: surrounding spaces trimmed, empty and repeated
/// ids (in any case) left out, at most kMaxProfileApps; nothing when an id is longer than
/// kMaxAppIdLength or holds a control character.
std::optional<std::vector<std::string>> cleanAppIds(const std::vector<std::string>& appIds);

}  // namespace quindle
