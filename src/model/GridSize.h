#pragma once

#include <string_view>

#include "model/Profile.h"

namespace quindle {

/// The rows and columns a page of the deck may have. A size from a damaged or hostile file or
/// cloud row (100,000) would have the web client lay out billions of cells and hang.
inline constexpr int kMinGridSize = 1;
inline constexpr int kMaxGridSize = 12;

/// Brings @p profile's rows and columns into kMinGridSize..kMaxGridSize, logging a line for each
/// value changed, naming the profile and @p source (where the deck was read from).
void clampGridSize(Profile& profile, std::string_view source);

}  // namespace quindle
