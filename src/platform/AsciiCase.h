#pragma once

#include <cstddef>
#include <string_view>

namespace quindle {

/// @brief True when @p a and @p b differ at most in the case of ASCII letters (header names,
/// URL schemes, hexadecimal digests); independent of the locale.
inline bool equalIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    const auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace quindle
