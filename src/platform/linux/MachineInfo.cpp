#include <fstream>
#include <sstream>

#include "platform/AsciiText.h"
#include "platform/AtomicFile.h"
#include "platform/HostName.h"

namespace quindle {
namespace {

constexpr std::string_view kWhitespace = " \t\r";

// Values follow shell quoting, as hostnamectl writes them: "double" quotes with backslash
// escapes, 'single' quotes taken literally, or a bare word where a backslash escapes the next
// character.
std::string unquote(std::string_view value) {
    std::string out;
    char quote = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (quote == '\'') {
            if (c == '\'') {
                quote = 0;
            } else {
                out.push_back(c);
            }
        } else if (c == '\\' && i + 1 < value.size()) {
            out.push_back(value[++i]);
        } else if (quote == '"') {
            if (c == '"') {
                quote = 0;
            } else {
                out.push_back(c);
            }
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> parsePrettyHostName(std::string_view machineInfo) {
    constexpr std::string_view kKey = "PRETTY_HOSTNAME";
    std::optional<std::string> found;
    while (!machineInfo.empty()) {
        const auto end = machineInfo.find('\n');
        const std::string_view line = trimAscii(machineInfo.substr(0, end), kWhitespace);
        machineInfo.remove_prefix(end == std::string_view::npos ? machineInfo.size() : end + 1);
        if (line.empty() || line.front() == '#' || line.front() == ';') {
            continue;
        }
        const auto equals = line.find('=');
        if (equals == std::string_view::npos ||
            trimAscii(line.substr(0, equals), kWhitespace) != kKey) {
            continue;
        }
        // A later assignment wins, as when the file is sourced by a shell.
        found = unquote(trimAscii(line.substr(equals + 1), kWhitespace));
    }
    if (!found || trimAscii(*found, kWhitespace).empty()) {
        return std::nullopt;
    }
    return found;
}

std::optional<std::string> prettyHostName(const std::filesystem::path& machineInfo) {
    std::string text;
    if (readWholeFile(machineInfo, text)) {
        return std::nullopt;
    }
    return parsePrettyHostName(text);
}

}  // namespace quindle
