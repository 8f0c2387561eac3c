#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quindle {

/// @brief @p c in lower case when it is an ASCII capital; independent of the locale.
constexpr char toLowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

/// @brief @p text with its ASCII capitals in lower case (host names, digests, script keywords).
inline std::string toLowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = toLowerAscii(c);
    }
    return out;
}

/// @brief @p text without the leading and trailing characters found in @p space.
constexpr std::string_view trimAscii(std::string_view text, std::string_view space = " \t") {
    const auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

/// @brief The first line of @p text after any leading white space (a program's one-line answer).
inline std::string_view firstLineAscii(std::string_view text) {
    const auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string_view::npos) {
        return {};
    }
    return text.substr(begin, text.find('\n', begin) - begin);
}

/// @brief True when @p a and @p b differ at most in the case of ASCII letters (header names,
/// URL schemes, hexadecimal digests); independent of the locale.
inline bool equalIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (toLowerAscii(a[i]) != toLowerAscii(b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace quindle
