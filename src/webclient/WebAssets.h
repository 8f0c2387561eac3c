#pragma once

#include <string_view>

namespace quindle {

/// @brief The single-page web client (markup, style sheet, script and logo in one UTF-8 document).
/// The bytes are compiled into the program and live for its whole run; safe from any thread.
std::string_view webClientPage();

/// @brief The static page answered to requests that the admission rule refuses.
/// The bytes are compiled into the program and live for its whole run; safe from any thread.
std::string_view accessDeniedPage();

/// @brief The icon font the web client draws its icons with (WOFF2, a subset of Material Symbols
/// Rounded, Apache-2.0; see src/webclient/icons). Compiled in; safe from any thread.
std::string_view iconFont();

/// @brief The "Pair this device" page an unpaired browser is sent to.
/// The bytes are compiled into the program and live for its whole run; safe from any thread.
std::string_view pairingPage();

}  // namespace quindle
