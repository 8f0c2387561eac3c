#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace quindle {

/// @brief The server path's AppleScript failure: domain "AppleScript", code -1, and the bare
/// message as its description (what()).
class AppleScriptError : public std::runtime_error {
public:
    explicit AppleScriptError(const std::string& description) : std::runtime_error(description) {}

    static constexpr std::string_view domain() { return "AppleScript"; }
    static constexpr int code() { return -1; }
};

}  // namespace quindle
