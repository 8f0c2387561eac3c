#pragma once

#include <string_view>

namespace quindle {

/// The codings a static asset can be sent in.
enum class ContentCoding { identity, gzip, brotli };

/// @brief The coding to send, given the request's Accept-Encoding value (absent: @p acceptEncoding
/// empty) and the coded forms at hand: the one with the highest q-value the browser accepts, brotli
/// before gzip at equal weight (it is smaller), identity when nothing coded is acceptable.
ContentCoding chooseContentCoding(std::string_view acceptEncoding, bool haveGzip, bool haveBrotli);

/// @brief True when an If-None-Match value names @p etag ("*" names any), so a 304 may answer.
/// Weak comparison, as HTTP prescribes for If-None-Match: a W/ prefix is ignored.
bool ifNoneMatchNames(std::string_view ifNoneMatch, std::string_view etag);

}  // namespace quindle
