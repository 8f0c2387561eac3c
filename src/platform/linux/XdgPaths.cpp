#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/Paths.h"

namespace quindle {
namespace {

std::filesystem::path fromEnvironment(const char* name, const char* fallbackUnderHome) {
    // The XDG rules ignore relative values.
    if (const char* value = std::getenv(name); value != nullptr && value[0] == '/') {
        return std::filesystem::path(value) / "Quindle";
    }
    return Paths::homeDirectory() / fallbackUnderHome / "Quindle";
}

}  // namespace

std::filesystem::path Paths::homeDirectory() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        return home;
    }
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* result = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 &&
        result != nullptr && result->pw_dir != nullptr) {
        return result->pw_dir;
    }
    return "/tmp";
}

std::filesystem::path Paths::configDirectory() {
    return fromEnvironment("XDG_CONFIG_HOME", ".config");
}

std::filesystem::path Paths::stateDirectory() {
    return fromEnvironment("XDG_STATE_HOME", ".local/state");
}

std::filesystem::path Paths::dataDirectory() {
    return fromEnvironment("XDG_DATA_HOME", ".local/share");
}

}  // namespace quindle
