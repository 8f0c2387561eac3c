#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace quindle {

/// @brief The media type under which iPhones and iPads offer to install a configuration
/// profile.
inline constexpr std::string_view kMobileConfigContentType = "application/x-apple-aspen-config";

/// @brief An Apple configuration profile (XML property list, unsigned) that installs the
/// certificate @p authorityDer as a root, for an iPhone or iPad to trust this computer's
/// authority. After installing it the user still turns on full trust for it under Settings >
/// General > About > Certificate Trust Settings.
///
/// The profile's identifier is derived from the certificate, so that downloading the same
/// authority's profile again replaces the installed one, while two computers' authorities (or a
/// renewed one) stay separate profiles.
/// @param authorityName shown as the profile's name, e.g. "Quindle on desk"
/// @param newUuid gives a fresh upper-case UUID for each of the two payloads
std::string mobileConfigProfile(std::string_view authorityDer, std::string_view authorityName,
                                const std::function<std::string()>& newUuid);

}  // namespace quindle
