#pragma once

#include <string>

namespace quindle {

/// @brief A fresh random UUID in its 36-character upper-case text form.
std::string newUuidString();

}  // namespace quindle
