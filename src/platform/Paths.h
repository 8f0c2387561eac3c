#pragma once

#include <filesystem>

namespace quindle {

/// @brief Per-user folders Quindle keeps its files in, following the XDG base directory rules.
struct Paths {
    /// $XDG_CONFIG_HOME/Quindle (default ~/.config/Quindle): profiles.json, settings.json.
    static std::filesystem::path configDirectory();
    /// $XDG_STATE_HOME/Quindle (default ~/.local/state/Quindle): the debug log.
    static std::filesystem::path stateDirectory();
    /// $XDG_DATA_HOME/Quindle (default ~/.local/share/Quindle): downloaded tools under bin/.
    static std::filesystem::path dataDirectory();
    /// The user's home folder ($HOME, else the password database).
    static std::filesystem::path homeDirectory();
};

}  // namespace quindle
