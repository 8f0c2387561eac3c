#include "app/LiveStateWiring.h"

#include <filesystem>

#include "execution/ProgramPaths.h"
#include "server/Graphemes.h"
#include "state/CommandStateSource.h"
#include "state/DeviceStateSources.h"
#include "state/SystemStateSource.h"

namespace quindle {
namespace {

/// The shell shell actions run in: the first of the executor family that exists.
std::filesystem::path actionShell() {
    for (const auto& shell : ProgramPaths{}.executorShells) {
        std::error_code ec;
        if (std::filesystem::exists(shell, ec)) {
            return shell;
        }
    }
    return "/bin/sh";
}

}  // namespace

LiveStateWiring::LiveStateWiring(MainQueue& mainQueue, ConfigManager& config,
                                 const SystemServices& parts)
    : timers_(parts.tasks) {
    CommandStateContext command;
    command.mainQueue = &mainQueue;
    command.timers = &timers_;
    command.launcher = &parts.processes;
    command.executor = parts.tasks;
    command.shell = actionShell();
    registry_.add("command", commandStateSources(command));

    SystemStateContext system;
    system.mainQueue = &mainQueue;
    system.timers = &timers_;
    registry_.add("system", systemStateSources(system));

    volume_ = parts.volumeWatch(mainQueue);
    registry_.add("volume", volumeStateSources(*volume_));
    media_ = parts.mediaWatch(mainQueue);
    registry_.add("media", mediaStateSources(*media_));

    StateHubOptions options;
    options.cleanText = [](std::string_view text) {
        return prefixGraphemes(sanitizeUtf8(text), kMaxStateTextGraphemes);
    };
    hub_ = std::make_unique<StateHub>(
        mainQueue, timers_, registry_, [&config] { return config.profilesSnapshot(); },
        std::move(options));
}

LiveStateWiring::~LiveStateWiring() = default;

}  // namespace quindle
