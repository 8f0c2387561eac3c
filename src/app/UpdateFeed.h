#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace quindle {

/// @brief A failure of the updater; what() is the text the "Update Error" alert shows.
class UpdateError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

/// @brief One release offered by the update feed.
///
/// The feed is a JSON object: {"version": "1.2.0", "url": "https://…/quindle",
/// "sha256": "<64 hex digits>"}, where url is the new `quindle` executable for this
/// processor; "notes" (text) may be present and is ignored.
struct UpdateItem {
    std::string version;  ///< the display version
    std::string url;      ///< where the executable is downloaded from
    std::string sha256;   ///< lower-case hex digest of the executable
};

/// @brief Reads the feed's JSON text. Throws UpdateError naming what is wrong.
UpdateItem parseUpdateFeed(std::string_view text);

/// @brief Compares dotted version numbers ("1.10.0" > "1.9"): numeric parts as numbers,
/// missing parts as 0; a part with letters compares as text after its leading digits.
/// @return <0, 0 or >0 like strcmp.
int compareVersions(std::string_view a, std::string_view b);

/// @brief True for https addresses, and http to the loopback host (a local test feed).
bool isAcceptableUpdateURL(std::string_view url);

}  // namespace quindle
