#include <cstdlib>
#include <iostream>

#include "app/CommandLine.h"
#include "app/HeadlessShell.h"
#include "app/Version.h"
#include "app/gui/GuiShell.h"

int main(int argc, char** argv) {
    using namespace quindle;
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
        case CommandLine::Mode::run:
            break;
    }
    // Without a graphical session (a server, a Raspberry Pi, CI) the same core runs headless.
    if (options.headless || !hasDisplay()) {
        return runHeadless(options.remote);
    }
    return runGui(argc, argv);
}
