#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>

#include "execution/ScriptRunner.h"

namespace quindle {

/// @brief The executor family's AppleScript runner. Keeps no state between calls.
class AppleScriptRunner {
public:
    explicit AppleScriptRunner(ScriptRunner& scripts) : scripts_(scripts) {}

    /// The script's result text, or "Success" when it has none. Failures raise
    /// ActionError::executionFailed with the script's message, or "AppleScript execution
    /// failed" when there is none.
    boost::asio::awaitable<std::string> run(std::string source);

private:
    ScriptRunner& scripts_;
};

}  // namespace quindle
