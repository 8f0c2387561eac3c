#include "platform/linux/DesktopKeyboardLayout.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace quindle {
namespace {

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

/// The standard output of `gsettings get org.gnome.desktop.input-sources KEY`, or nothing.
std::optional<std::string> gnomeSetting(const char* key) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::string program = "gsettings";
    std::string verb = "get";
    std::string schema = "org.gnome.desktop.input-sources";
    std::string name = key;
    char* argv[] = {program.data(), verb.data(), schema.data(), name.data(), nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, "gsettings", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string out;
    if (spawned == 0) {
        char buffer[1024];
        for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 || out.size() > 64 * 1024) {
                break;
            }
            out.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fds[0]);
    int status = 0;
    if (spawned != 0 || ::waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return out;
}

std::optional<LayoutName> desktopLayoutName() {
    const std::string desktop = variable("XDG_CURRENT_DESKTOP");
    if (desktop.find("GNOME") != std::string::npos) {
        // The most recently used source is the active one; a fresh account has none yet.
        for (const char* key : {"mru-sources", "sources"}) {
            if (const auto text = gnomeSetting(key)) {
                if (auto name = parseGnomeInputSources(*text)) {
                    return name;
                }
            }
        }
    }
    if (desktop.find("KDE") != std::string::npos) {
        std::string config = variable("XDG_CONFIG_HOME");
        if (config.empty()) {
            config = variable("HOME") + "/.config";
        }
        std::ifstream in(config + "/kxkbrc");
        std::stringstream text;
        text << in.rdbuf();
        return parseKdeKeyboardConfig(text.str());
    }
    return std::nullopt;
}

}  // namespace

KeyboardLayout desktopKeyboardLayout() {
    if (!variable("XKB_DEFAULT_LAYOUT").empty()) {
        return KeyboardLayout::systemDefault();
    }
    if (const auto name = desktopLayoutName()) {
        try {
            return KeyboardLayout::fromNames(name->layout, name->variant);
        } catch (const DesktopError&) {
            // A layout xkbcommon does not know: the system's is the best guess left.
        }
    }
    return KeyboardLayout::systemDefault();
}

}  // namespace quindle
