#include "app/DesktopLauncher.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "app/LaunchAtLogin.h"

namespace quindle {
namespace {

constexpr const char* kDesktopShellName = "quindle-gui";

}  // namespace

std::optional<std::filesystem::path> findDesktopShell(const std::filesystem::path& launcher) {
    const auto folder = launcher.parent_path();
    for (const auto& candidate :
         {folder / kDesktopShellName, folder / ".." / "libexec" / "quindle" / kDesktopShellName}) {
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate.lexically_normal();
        }
    }
    return std::nullopt;
}

int execDesktopShell(int argc, char** argv) {
    const auto shell = findDesktopShell(currentExecutable());
    if (!shell) {
        std::cerr << "quindle: the desktop shell (" << kDesktopShellName
                  << ") is not installed next to this program; run `quindle --headless` to "
                     "serve the deck without it\n";
        return 1;
    }
    std::string program = shell->string();
    std::vector<char*> arguments{program.data()};
    arguments.insert(arguments.end(), argv + 1, argv + argc);
    arguments.push_back(nullptr);
    ::execv(program.c_str(), arguments.data());
    std::cerr << "quindle: cannot start " << program << ": " << std::strerror(errno) << "\n";
    return 1;
}

}  // namespace quindle
