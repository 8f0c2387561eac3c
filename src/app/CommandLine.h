#pragma once

#include <string>
#include <variant>
#include <vector>

namespace quindle {

/// @brief What the command line asks for.
struct CommandLine {
    enum class Mode { run, help, version, pair, devices, ca };
    Mode mode = Mode::run;
    bool headless = false;
    /// Open remote access at start-up (headless only).
    bool remote = false;
    /// `quindle devices …` and `quindle ca …`: what follows the command.
    std::vector<std::string> arguments;
};

/// @brief A command line that cannot be used; the text says why.
struct CommandLineError {
    std::string message;
};

std::variant<CommandLine, CommandLineError> parseCommandLine(const std::vector<std::string>& args);

/// The text printed by --help.
std::string usageText();

}  // namespace quindle
