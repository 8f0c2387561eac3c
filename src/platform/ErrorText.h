#pragma once

#include <exception>
#include <string>

namespace quindle {

/// @brief The text users see for a failure: what() of a std::exception, "Unknown error" for
/// anything else, and nothing for no failure.
std::string describeError(const std::exception_ptr& error);

}  // namespace quindle
