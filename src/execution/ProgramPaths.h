#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quindle {

/// @brief Where the runners look for the outside programs they start. The defaults are the
/// system's; tests point them at stand-ins.
struct ProgramPaths {
    /// Shells of the executor family, first existing one wins.
    std::vector<std::filesystem::path> executorShells{"/bin/zsh", "/bin/bash", "/bin/sh"};
    /// Shell of the server family.
    std::filesystem::path serverShell{"/bin/bash"};
    /// Shell of the script command "do shell script".
    std::filesystem::path scriptShell{"/bin/sh"};
    /// The Shortcuts command-line tool (absent on Linux).
    std::filesystem::path shortcuts{"/usr/bin/shortcuts"};
    /// VS Code's command-line program at fixed places, tried in order before the search path.
    std::vector<std::filesystem::path> vscodeFixed{"/usr/local/bin/code", "/opt/homebrew/bin/code",
                                                   "/usr/bin/code", "/snap/bin/code"};
    /// Name of VS Code's program on the search path.
    std::string vscodeName{"code"};
    /// Browsers on the search path for "Google Chrome", in order of preference.
    std::vector<std::string> browsers{"google-chrome", "chromium", "chromium-browser"};
    /// Opens an address in the user's default browser; also the browser of last resort.
    std::string defaultBrowserOpener{"xdg-open"};
    /// PulseAudio / PipeWire control program for the volume commands.
    std::string pactl{"pactl"};
};

}  // namespace quindle
