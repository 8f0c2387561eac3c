#include "execution/VSCodeController.h"

#include "execution/ProcessSpecs.h"
#include "model/ActionError.h"
#include "platform/Utf8.h"

namespace quindle {
namespace {

std::optional<std::filesystem::path> fixedProgram(const ProgramPaths& programs) {
    for (const auto& path : programs.vscodeFixed) {
        std::error_code ignored;
        if (std::filesystem::exists(path, ignored)) {
            return path;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> VSCodeController::findProgram(const ProgramPaths& programs) {
    if (auto fixed = fixedProgram(programs)) {
        return fixed;
    }
    return findExecutable(programs.vscodeName);
}

ProcessLaunchError VSCodeController::notFound(const ProgramPaths& programs) {
    std::string places;
    for (const auto& path : programs.vscodeFixed) {
        places += path.string() + ", ";
    }
    return ProcessLaunchError(programs.vscodeName,
                              std::make_error_code(std::errc::no_such_file_or_directory),
                              "Could not start " + programs.vscodeName +
                                  ": VS Code's command-line program was not found (looked in " +
                                  places + "and on the search path)");
}

void VSCodeController::refuseOption(const std::string& command) {
    if (!command.empty() && command.front() == '-') {
        throw ProcessLaunchError(command, std::make_error_code(std::errc::invalid_argument),
                                 "Could not run the VS Code command: a command cannot begin "
                                 "with \"-\"");
    }
}

boost::asio::awaitable<std::string> VSCodeController::runCommand(std::string command) {
    refuseOption(command);
    const auto program = fixedProgram(programs_);
    if (!program) {
        co_return co_await runCommandViaSearchPath(std::move(command));
    }
    ProcessSpec spec = processSpec(program->string(), {"--command", command});
    co_await processes_.run(std::move(spec));
    co_return "Command executed: " + command;
}

boost::asio::awaitable<std::string> VSCodeController::runCommandViaSearchPath(std::string command) {
    const auto program = findExecutable(programs_.vscodeName);
    if (!program) {
        throw notFound(programs_);
    }
    ProcessSpec spec = processSpec(program->string(), {"--command", command});
    const ProcessResult result = co_await processes_.run(std::move(spec));
    if (!result.exit.succeeded()) {
        throw ActionError::executionFailed(isValidUtf8(result.standardError)
                                               ? result.standardError
                                               : std::string("Unknown error"));
    }
    co_return "Command executed: " + command;
}

}  // namespace quindle
