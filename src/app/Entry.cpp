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
        case CommandLine::Mode::run:
            break;
    }
    // Without a graphical session (a server, a Raspberry Pi, CI) the same core runs headless.
    if (options.headless || !hasDisplay()) {
        return runHeadless(options.remote);
    }
    return runDesktop(argc, argv);
}

}  // namespace quindle
