#include "app/Entry.h"

#include <cstdlib>
#include <iostream>

#include "app/CommandLine.h"
#include "app/ControlClient.h"
#include "app/HeadlessShell.h"
#include "app/Version.h"

namespace quindle {

bool hasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] != '\0') {
            return true;
        }
    }
    return false;
}

int runQuindle(int argc, char** argv, DesktopShellRunner runDesktop) {
    const auto parsed = parseCommandLine({argv + 1, argv + argc});
    if (const auto* error = std::get_if<CommandLineError>(&parsed)) {
        std::cerr << "quindle: " << error->message << "\n\n" << usageText();
        return 2;
    }
    const auto& options = std::get<CommandLine>(parsed);
    switch (options.mode) {
        case CommandLine::Mode::help:
            std::cout << usageText();
            return 0;
        case CommandLine::Mode::version:
            std::cout << "quindle " << kVersion << "\n";
            return 0;
        case CommandLine::Mode::pair:
            return runControlCommand("pair", {});
        case CommandLine::Mode::devices:
            return runControlCommand("devices", options.arguments);
        case CommandLine::Mode::ca:
            return runControlCommand("ca", options.arguments);
        case CommandLine::Mode::run:
            break;
    }
    // Without a graphical session (a server, a Raspberry Pi, CI) the same core runs headless.
    const bool headless = options.headless || !hasDisplay();
    // One Quindle per user and configuration: two would fight over the port and the files.
    if (const auto running = findRunningInstance()) {
        if (headless) {
            std::cerr << "quindle: " << running->describe()
                      << " already serves this configuration; stop it first (`quindle pair` and "
                         "`quindle devices` talk to it)\n";
            return 1;
        }
        if (running->shell == "tray") {
            // A second click on the menu entry: the first instance opens its panel.
            if (tellRunningInstance("show")) {
                std::cout << "Quindle is already running; its panel is open.\n";
                return 0;
            }
        }
        // A headless service: the desktop shell says so and offers to take over.
    }
    if (headless) {
        return runHeadless(options.remote);
    }
    return runDesktop(argc, argv);
}

}  // namespace quindle
