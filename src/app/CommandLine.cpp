/*
 * Turns the program's arguments, without the program name, into a CommandLine or a
 * CommandLineError, and supplies the --help text. A leading "pair", "ca" or "devices" picks a
 * command for the running instance. Anything else must be a run of known options, which are
 * checked in order.
 */
#include "app/CommandLine.h"

namespace quindle {

std::variant<CommandLine, CommandLineError> parseCommandLine(const std::vector<std::string>& args) {
    CommandLine result;
    // The commands that talk to the running instance.
    if (!args.empty() && args.front() == "pair") {
        if (args.size() > 1) {
            return CommandLineError{"`quindle pair` takes no arguments"};
        }
        result.mode = CommandLine::Mode::pair;
        return result;
    }
    if (!args.empty() && args.front() == "ca") {
        if (args.size() != 2 || args[1] != "renew") {
            return CommandLineError{"`quindle ca` takes one command: renew"};
        }
        result.mode = CommandLine::Mode::ca;
        // "renew" is kept, so the client gets the same shape of arguments as for devices.
        result.arguments.assign(args.begin() + 1, args.end());
        return result;
    }
    if (!args.empty() && args.front() == "devices") {
        // Everything after "devices" is passed on unchecked. The client validates it and prints
        // its own usage.
        result.mode = CommandLine::Mode::devices;
        result.arguments.assign(args.begin() + 1, args.end());
        return result;
    }
    // Each option overwrites the mode, so the last of --help and --version wins: "--help -V"
    // yields version. The first unknown word ends parsing with an error.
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
    // Only a plain run rejects --remote without --headless. "--remote --help" still parses and
    // shows help.
    if (result.remote && !result.headless && result.mode == CommandLine::Mode::run) {
        return CommandLineError{
            "--remote needs --headless (the desktop panel opens remote access)"};
    }
    return result;
}

std::string usageText() {
    // The "or:" lines are the usual form of further synopses, which help2man turns into the
    // manual page's SYNOPSIS.
    return "Usage: quindle [--headless [--remote]]\n"
           "  or:  quindle pair\n"
           "  or:  quindle devices [list | rename <id> <name> | revoke <id> | revoke --remote]\n"
           "  or:  quindle ca renew\n"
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
           "Commands (they ask the running Quindle):\n"
           "  pair         show a pairing code and its QR code for a new phone or browser\n"
           "  devices      list the paired devices, rename one, or revoke one (--remote: every\n"
           "               device paired through remote access)\n"
           "  ca renew     make a new certificate authority for https on the local network; each\n"
           "               phone trusts the new one again (no device is paired again)\n"
           "\n"
           "Configuration: $XDG_CONFIG_HOME/Quindle (default ~/.config/Quindle)\n";
}

}  // namespace quindle
