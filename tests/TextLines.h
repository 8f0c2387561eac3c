#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quindle::test {

/// The lines of @p text without their '\n'; a final newline ends the last line rather than
/// starting an empty one.
inline std::vector<std::string> lines(std::string_view text) {
    std::vector<std::string> out;
    while (!text.empty()) {
        const auto end = text.find('\n');
        out.emplace_back(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return out;
}

}  // namespace quindle::test
