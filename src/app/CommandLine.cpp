#include "app/CommandLine.h"

namespace quindle {

std::variant<CommandLine, CommandLineError> parseCommandLine(const std::vector<std::string>& args) {
    CommandLine result;
    for (const auto& arg : args) {
        if (arg == "--help" || arg == "-h") {
            result.mode = CommandLine::Mode::help;
        } else if (arg == "--version" || arg == "-V") {
            result.mode = CommandLine::Mode::version;
        } else if (arg == "--headless") {
            result.headless = true;
        } else if (arg == "--remote") {
            result.remote = true;
        } else {
            return CommandLineError{"unknown option '" + arg + "'"};
        }
    }
    if (result.remote && !result.headless && result.mode == CommandLine::Mode::run) {
        return CommandLineError{"--remote needs --headless (the desktop panel opens remote access)"};
    }
    return result;
}

std::string usageText() {
    return "Usage: quindle [--headless [--remote]]\n"
           "\n"
           "Turns any phone, tablet or browser on your network into a remote deck of buttons\n"
           "for this computer. Open the address Quindle prints in a browser to use the deck.\n"
           "\n"
           "Options:\n"
           "  --headless   run without any window (the default when there is no display)\n"
           "  --remote     with --headless: open remote access at start-up and print the pairing\n"
           "               address and its QR code; SIGUSR1 replaces the access token\n"
           "  --help       show this text and exit\n"
           "  --version    show the version and exit\n"
           "\n"
           "Configuration: $XDG_CONFIG_HOME/Quindle (default ~/.config/Quindle)\n";
}

}  // namespace quindle
