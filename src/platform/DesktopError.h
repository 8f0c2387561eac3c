#pragma once

#include <stdexcept>
#include <string>

namespace quindle {

/// @brief The desktop could not be driven: no display, a refused request, a lost connection.
/// what() is a sentence a user can act on ("No X display is available (DISPLAY is not set)").
class DesktopError : public std::runtime_error {
  public:
    explicit DesktopError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace quindle
