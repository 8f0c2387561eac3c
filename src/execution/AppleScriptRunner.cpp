#include "execution/AppleScriptRunner.h"

#include "model/ActionError.h"

namespace quindle {

boost::asio::awaitable<std::string> AppleScriptRunner::run(std::string source) {
    std::optional<std::string> result;
    try {
        result = co_await scripts_.run(std::move(source));
    } catch (const ScriptError& e) {
        throw ActionError::executionFailed(
            e.kind() == ScriptError::Kind::notCreated
                ? std::string("AppleScript execution failed")
                : e.message().value_or("AppleScript execution failed"));
    }
    co_return result.value_or("Success");
}

}  // namespace quindle
