#include "execution/ShortcutsRunner.h"

#include "execution/ProcessSpecs.h"
#include "model/ActionError.h"
#include "platform/Utf8.h"

namespace quindle {

ProcessLaunchError ShortcutsRunner::notAvailable(const std::filesystem::path& program) {
    return ProcessLaunchError(
        program.string(), std::make_error_code(std::errc::no_such_file_or_directory),
        "Could not start " + program.string() + ": Shortcuts are not available on Linux");
}

boost::asio::awaitable<std::string> ShortcutsRunner::run(std::string name) {
    std::error_code ignored;
    if (!std::filesystem::exists(program_, ignored)) {
        throw notAvailable(program_);
    }
    ProcessSpec spec = processSpec(program_.string(), {"run", name});
    const ProcessResult result = co_await processes_.run(std::move(spec));
    if (result.exit.succeeded()) {
        if (!result.standardOutput.empty() && isValidUtf8(result.standardOutput)) {
            co_return result.standardOutput;
        }
        co_return "Shortcut '" + name + "' executed successfully";
    }
    throw ActionError::executionFailed(isValidUtf8(result.standardError)
                                           ? result.standardError
                                           : std::string("Shortcut execution failed"));
}

}  // namespace quindle
