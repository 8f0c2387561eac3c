#pragma once

#include <span>
#include <string_view>

namespace quindle {

/// @brief One file of the web client, compiled into the program (see the table in
/// src/webclient/CMakeLists.txt). Every view points at static storage: safe from any thread.
struct WebAsset {
    /// The address it is served at ("/manifest.webmanifest"); empty for a document that is
    /// only answered in a given situation (the Access Denied page).
    std::string_view path;
    /// For an asset under /assets/: the same bytes at a content-addressed path
    /// ("/assets/<stem>.<12 hex digits>.<ext>") that may be cached for a year; otherwise empty.
    /// References to the plain path in text assets listed after it use this address.
    std::string_view fingerprintedPath;
    std::string_view contentType;
    std::string_view bytes;
    /// The same bytes gzip- or brotli-coded at build time; empty where coding saves too little.
    std::string_view gzip;
    std::string_view brotli;
    /// A strong entity tag of the bytes, quoted ("\"…\""); a coded form appends "-gz" or "-br"
    /// inside the quotes.
    std::string_view etag;
};

/// Every embedded asset, in table order.
std::span<const WebAsset> webAssets();

/// @brief The asset served at @p path (its plain or its fingerprinted address), or nullptr.
const WebAsset* findWebAsset(std::string_view path);

/// @brief The single-page web client (markup, style sheet, script and logo in one UTF-8 document),
/// as served: references to fingerprinted assets already rewritten.
std::string_view webClientPage();
const WebAsset& webClientPageAsset();

/// @brief The static page answered to requests that the admission rule refuses.
std::string_view accessDeniedPage();
const WebAsset& accessDeniedPageAsset();

/// @brief The icon font the web client draws its icons with (WOFF2, a subset of Material Symbols
/// Rounded, Apache-2.0; see src/webclient/icons).
std::string_view iconFont();
const WebAsset& iconFontAsset();

/// @brief The "Pair this device" page an unpaired browser is sent to.
std::string_view pairingPage();
const WebAsset& pairingPageAsset();

}  // namespace quindle
