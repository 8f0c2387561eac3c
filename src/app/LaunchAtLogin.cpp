#include "app/LaunchAtLogin.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/AtomicFile.h"
#include "platform/Paths.h"

namespace quindle {
namespace {

/// Quotes an Exec= argument as the desktop entry format asks: inside double quotes the
/// characters ", `, $ and \ are escaped with a backslash.
std::string quoteExecArgument(const std::string& argument) {
    std::string quoted = "\"";
    for (const char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

}  // namespace

std::filesystem::path autostartEntryPath() {
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    const std::filesystem::path base = configHome != nullptr && configHome[0] == '/'
                                           ? std::filesystem::path(configHome)
                                           : Paths::homeDirectory() / ".config";
    return base / "autostart" / "quindle.desktop";
}

std::string autostartEntry(const std::filesystem::path& executable) {
    // The Exec key's escape rules make a literal % a %%.
    std::string exec = quoteExecArgument(executable.string());
    std::string escaped;
    for (const char c : exec) {
        escaped += c;
        if (c == '%') {
            escaped += '%';
        }
    }
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Quindle\n"
           "Comment=Remote deck of buttons for this desktop\n"
           "Exec=" +
           escaped +
           "\n"
           "Icon=quindle\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

std::error_code setLaunchAtLogin(bool enabled, const std::filesystem::path& entryPath,
                                 const std::filesystem::path& executable) {
    std::error_code ec;
    if (!enabled) {
        std::filesystem::remove(entryPath, ec);
        return ec;
    }
    std::filesystem::create_directories(entryPath.parent_path(), ec);
    if (ec) {
        return ec;
    }
    using std::filesystem::perms;
    return writeFileAtomically(
        entryPath, autostartEntry(executable),
        perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);
}

std::filesystem::path launcherExecutable(const std::filesystem::path& executable) {
    if (executable.filename() != "quindle-gui") {
        return executable;
    }
    const auto folder = executable.parent_path();
    // <prefix>/libexec/quindle/quindle-gui is started by <prefix>/bin/quindle.
    for (const auto& candidate : {folder / "quindle", folder / ".." / ".." / "bin" / "quindle"}) {
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate.lexically_normal();
        }
    }
    return "quindle";
}

std::filesystem::path currentExecutable() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path("quindle") : path;
}

}  // namespace quindle
